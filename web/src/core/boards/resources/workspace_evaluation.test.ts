import { describe, expect, it } from 'vitest';
import { parse_board_text } from '../../board_text/board_text';
import type { PreflightBlock } from '../pin_preflight';
import type { ResolvedIdentity } from './resource_graph';
import { evaluate_workspace, read_resolved_identity } from './workspace_evaluation';

const k_uno_record: ResolvedIdentity = { fqbn: 'arduino:avr:uno', mcu: 'atmega328p', variant: 'standard', coreVersion: '1.8.7', fCpu: '16000000L', options: {} };
const k_uno = read_resolved_identity(k_uno_record)!;

const pin = (value: string): PreflightBlock => ({ id: `pin-${value}`, type: 'board_pin_selector', fields: { PIN: value }, inputs: {} });
const number = (value: number): PreflightBlock => ({ id: `n-${value}`, type: 'math_number', fields: { NUM: value }, inputs: {} });

function io(id: string, type: string, pinValue: string, extra: Partial<PreflightBlock> = {}): PreflightBlock {
  return { id, type, fields: { ...extra.fields }, inputs: { PIN: pin(pinValue), ...extra.inputs } };
}

const pwm = (id: string, pinValue: string, duty: number) => io(id, 'io_analog_write', pinValue, { inputs: { VALUE: number(duty) } });
const serial = (id: string, baud: string): PreflightBlock => ({ id, type: 'serial_setup', fields: { BAUD: baud }, inputs: {} });

function evaluated(blocks: PreflightBlock[]) {
  const evaluation = evaluate_workspace(k_uno, blocks);
  if (evaluation.status !== 'ready') throw new Error(JSON.stringify(evaluation));
  return evaluation;
}

describe('workspace evaluation on the Uno', () => {
  it.each<[string, PreflightBlock[], string[]]>([
    ['input and output on one pin', [io('a', 'set_pin_mode', '13', { fields: { MODE: 'INPUT' } }), io('b', 'write_digital', '13')], ['exclusive-conflict:gpio.13']],
    ['PWM on the two channels of TIMER2', [pwm('a', '3', 128), pwm('b', '11', 128)], []],
    ['two writes of one pin', [io('a', 'write_digital', '7'), io('b', 'io_digital_write', '7')], []],
    ['PWM and a digital write on pin 3', [pwm('a', '3', 128), io('b', 'write_digital', '3')], ['exclusive-conflict:gpio.3']],
  ])('%s', (_, blocks, conflicts) => {
    const { report } = evaluated(blocks);
    expect(report.conflicts.map((conflict) => `${conflict.code}:${conflict.resource}`)).toEqual(conflicts);
  });

  it('claims what each rule says, with gaps where a rule cannot decide', () => {
    const { claims, gaps } = evaluated([
      pwm('full', '3', 255),
      pwm('half', '3', 128),
      serial('s1', '9600'),
      serial('s2', '115200'),
      { id: 'other', type: 'controls_if', fields: {}, inputs: {} },
      number(5),
    ]);
    expect(claims.map((claim) => [claim.reference, claim.resource, claim.role])).toEqual([
      ['full', 'gpio.3', 'digital-output'],
      ['half', 'TIMER2B', 'hardware-pwm'],
      ['core:wiring.c', 'TIMER0', 'core-timebase'],
    ]);
    expect(claims[0].owner).toBe('["zarn.builtin","digital-output.3"]');
    // Two set-ups of Serial disagree: no baud, so no claim.
    expect(gaps).toEqual([
      { block: 's1', code: 'unresolved-builtin-claim' },
      { block: 's2', code: 'unresolved-builtin-claim' },
      { block: 'other', code: 'builtin-claim-not-covered' },
    ]);
  });

  it('has no evaluation for an identity without a board model or of another shape', () => {
    expect(evaluate_workspace({ ...k_uno, coreVersion: '1.8.5' }, [])).toEqual({ status: 'not-applicable', reason: 'unverified-resolved-identity' });
    expect(read_resolved_identity({ ...k_uno, options: { cpu: 1 } })).toBeNull();
    expect(read_resolved_identity({ ...k_uno, mcu: '' })).toBeNull();
    expect(read_resolved_identity(k_uno_record)).toEqual({ ...k_uno_record, board: parse_board_text('arduino:avr:uno') });
    // A text that is no board enters as none: no model is admitted for it.
    const unboarded = read_resolved_identity({ ...k_uno_record, fqbn: 'arduino:avr:uno:cpu' })!;
    expect(unboarded.board).toBeNull();
    expect(evaluate_workspace(unboarded, [])).toEqual({ status: 'not-applicable', reason: 'unverified-resolved-identity' });
  });
});

describe('workspace evaluation on a classic ESP32', () => {
  const esp32 = read_resolved_identity({ fqbn: 'esp32:esp32:esp32', mcu: 'esp32', variant: 'esp32', coreVersion: '3.3.6', fCpu: '240000000L', options: {} })!;

  it('claims pins, the LEDC and the UART, with the gaps the rules name', () => {
    const evaluation = evaluate_workspace(esp32, [
      io('out', 'write_digital', '34'),
      pwm('led', '2', 128),
      io('in', 'io_digital_read', '34'),
      serial('s', '9600'),
      { id: 'pins', type: 'serial_setup_with_pins', fields: { PORT: 'Serial' }, inputs: { RX: pin('16'), TX: pin('17') } },
    ]);
    if (evaluation.status !== 'ready') throw new Error(JSON.stringify(evaluation));
    expect(evaluation.claims.map((claim) => [claim.reference, claim.resource, claim.role])).toEqual([
      ['led', 'gpio.2', 'pwm-output-pin'],
      ['led', 'ledc', 'hardware-pwm'],
      ['in', 'gpio.34', 'digital-input'],
      ['s', 'uart0', 'hardware-uart'],
      ['pins', 'uart0', 'hardware-uart'],
    ]);
    expect(evaluation.claims[4].signals).toEqual({ rx: 'gpio.16', tx: 'gpio.17' });
    expect(evaluation.gaps.map((gap) => `${gap.block}:${gap.code}`)).toEqual(['out:input-only-gpio', 'led:dynamic-ledc-channel-unresolved']);
    expect(evaluation.coverage.analysisCoverage).toBe('partial');
  });
});
