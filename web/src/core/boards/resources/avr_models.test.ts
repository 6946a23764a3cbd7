import { describe, expect, it } from 'vitest';
import { avr_fact_records, build_avr_model_for } from './avr_models';
import type { ReadyModel } from './board_model';
import type { ResolvedIdentity } from './resource_graph';

const uno: ResolvedIdentity = { fqbn: 'arduino:avr:uno', mcu: 'atmega328p', variant: 'standard', coreVersion: '1.8.8', fCpu: '16000000L', options: {} };

function ready(identity: ResolvedIdentity): ReadyModel {
  const result = build_avr_model_for(identity);
  if (!result.ok || result.value.status !== 'ready') throw new Error(`no model: ${JSON.stringify(result)}`);
  return result.value;
}

function resource(model: ReadyModel, id: string) {
  return model.resource_graph.resources.find((item) => item.id === id);
}

describe('AVR board models', () => {
  it('builds a valid, partial graph for every fact record', () => {
    expect(avr_fact_records()).toHaveLength(33);
    for (const facts of avr_fact_records()) {
      const model = ready(facts.identity);
      expect(model.resource_graph.coverage).toBe('partial');
      expect(model.identity).toEqual(facts.identity);
    }
  });

  it.each<[string, Partial<ResolvedIdentity>]>([
    ['core 1.8.5', { coreVersion: '1.8.5' }],
    ['another clock', { fCpu: '8000000L' }],
    ['an extra option', { options: { cpu: 'atmega328' } }],
    ['a Nano with the Uno variant', { fqbn: 'arduino:avr:nano', variant: 'standard' }],
    ['an unknown board', { fqbn: 'arduino:avr:leonardo', mcu: 'atmega32u4', variant: 'leonardo' }],
  ])('%s has no model', (_, change) => {
    expect(build_avr_model_for({ ...uno, ...change })).toEqual({ ok: true, value: { status: 'not-applicable', reason: 'unverified-resolved-identity' } });
  });

  it('gives the Uno its pins, PWM outputs, buses and the tone timer', () => {
    const model = ready(uno);
    expect(resource(model, 'gpio.13')).toMatchObject({ aliases: ['13', 'LED_BUILTIN', 'SCK'], capabilities: ['digital-input', 'digital-output', 'SCK'] });
    expect(resource(model, 'gpio.3')?.capabilities).toContain('TIMER2B');
    expect(resource(model, 'gpio.14')?.aliases).toEqual(['14', 'A0']);
    expect(model.pwm['3']).toBe('TIMER2B');
    expect(resource(model, 'TIMER2B')).toMatchObject({ type: 'pwm-channel', parent: 'TIMER2' });
    expect(model.adc).toMatchObject({ '0': 'adc.0', '14': 'adc.0', A5: 'adc.5' });
    expect(resource(model, 'uart0')).toMatchObject({ aliases: ['Serial'], configurationKeys: ['baud'], evidence: ['core.4', 'uno-pinout'] });
    expect(model.resource_graph.routes).toContainEqual({ id: 'spi.sck', resource: 'spi', signal: 'sck', mode: 'fixed', pins: ['gpio.13'] });
    expect(model.coreDependencies).toEqual({ tone: { resource: 'TIMER2', exclusive: true, evidence: 'core.3' } });
    expect(model.resource_graph.evidence[0]).toMatchObject({ id: 'core.0', source: 'packages/arduino/hardware/avr/1.8.8/variants/standard/pins_arduino.h' });
  });

  it('keeps the Nano A6 and A7 analog only', () => {
    const model = ready({ ...uno, fqbn: 'arduino:avr:nano:cpu=atmega328', variant: 'eightanaloginputs', options: { cpu: 'atmega328' } });
    const routes = model.resource_graph.routes.map((route) => route.resource);
    expect(resource(model, 'adc.6')).toBeDefined();
    expect(routes).not.toContain('adc.6');
    expect(routes).not.toContain('adc.7');
    expect(model.adc.A7).toBe('adc.7');
    expect(resource(model, 'gpio.20')).toBeUndefined();
    expect(resource(model, 'gpio.0')?.aliases).toContain('RX');
    expect(resource(model, 'adc.6')?.evidence).toEqual(['nano.core.0', 'nano.core.1', 'nano.core.3']);
  });

  it('gives the Mega its four UARTs, ICSP aliases and one core timebase', () => {
    const model = ready({ ...uno, fqbn: 'arduino:avr:mega:cpu=atmega1280', mcu: 'atmega1280', variant: 'mega', coreVersion: '1.8.6', options: { cpu: 'atmega1280' } });
    expect(resource(model, 'gpio.52')?.aliases).toEqual(['52', 'SCK', 'ICSP.SCK']);
    expect(model.resource_graph.resources.filter((item) => item.capabilities?.includes('core-timebase')).map((item) => item.id)).toEqual(['TIMER0']);
    expect(model.coreDependencies.tone).toMatchObject({ resource: 'TIMER2' });
    expect(resource(model, 'uart3')).toMatchObject({ aliases: ['Serial3'], evidence: ['mega.source.7', 'mega.pinout', 'mega1280.schematic'] });
    expect(model.resource_graph.routes).toContainEqual({ id: 'uart1.rx', resource: 'uart1', signal: 'rx', mode: 'fixed', pins: ['gpio.19'] });
    expect(model.pwm['46']).toBe('TIMER5A');
    expect(resource(model, 'gpio.69')?.aliases).toEqual(['69', 'A15']);
  });
});
