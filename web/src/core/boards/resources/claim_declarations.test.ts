import { describe, expect, it } from 'vitest';
import type { PreflightBlock } from '../pin_preflight';
import { validate_claim_declaration, type ClaimCatalogEntry } from './claim_declarations';
import { GraphBuilder, type ResourceGraph } from './resource_graph';
import { evaluate_workspace, read_resolved_identity } from './workspace_evaluation';

const fixed = (value: unknown, valueType = 'id') => ({ kind: 'fixed', valueType, value });
const field = (name: string, valueType = 'id') => ({ kind: 'field', valueType, name });
const input = (name: string, valueType = 'id') => ({ kind: 'input', valueType, name });
const declaration = (templates: unknown[], coverage = 'full') => ({ version: 1, coverage, templates });

describe('claim declaration validation', () => {
  it.each<[string, unknown, string | null]>([
    ['a full declaration', declaration([{ id: 'bus', role: 'i2c-device', resource: fixed('i2c'), discriminator: field('ADDR', 'integer'), configuration: { speed: fixed(400000, 'integer') }, signals: { sda: input('PIN') } }]), null],
    ['another version', { version: 2, coverage: 'full', templates: [] }, 'resource.claim_schema:/version'],
    ['an extra member', { ...declaration([]), note: 'x' }, 'resource.claim_schema:'],
    ['a resource of integer type', declaration([{ id: 'a', role: 'r', resource: fixed(3, 'integer') }]), 'resource.claim_schema:/templates/0/resource/valueType'],
    ['a fixed value of the wrong type', declaration([{ id: 'a', role: 'r', resource: fixed('i2c'), exclusive: true, discriminator: fixed('60', 'integer') }]), 'resource.claim_schema:/templates/0/discriminator/value'],
    ['a fixed operand with a name', declaration([{ id: 'a', role: 'r', resource: { ...fixed('i2c'), name: 'PIN' } }]), 'resource.claim_schema:/templates/0/resource'],
    ['a field the block lacks', declaration([{ id: 'a', role: 'r', resource: field('BUS') }]), 'resource.undeclared_source'],
    ['an input named as a field', declaration([{ id: 'a', role: 'r', resource: field('PIN') }]), 'resource.undeclared_source'],
    ['two templates with one id', declaration([{ id: 'a', role: 'r', resource: fixed('i2c') }, { id: 'a', role: 's', resource: fixed('i2c') }]), 'resource.duplicate_claim'],
    ['a __proto__ key', JSON.parse('{"version":1,"coverage":"full","templates":[],"__proto__":{}}'), 'resource.unsafe_key'],
  ])('%s', (_, value, error) => {
    const checked = validate_claim_declaration(value, ['ADDR'], ['PIN']);
    expect(checked.ok ? null : checked.error).toBe(error);
  });
});

const k_uno = read_resolved_identity({ fqbn: 'arduino:avr:uno', mcu: 'atmega328p', variant: 'standard', coreVersion: '1.8.7', fCpu: '16000000L', options: {} })!;
const number = (value: number): PreflightBlock => ({ id: `n-${value}`, type: 'math_number', fields: { NUM: value }, inputs: {} });
const pin = (value: string): PreflightBlock => ({ id: `pin-${value}`, type: 'board_pin_selector', fields: { PIN: value }, inputs: {} });

// A display at a field's address on the Uno's I2C bus, and an LED on a pin input.
const k_catalog: ClaimCatalogEntry[] = [
  {
    type: 'acme_display',
    library_id: 'acme.display',
    metadata_source: 'v2',
    fields: [{ name: 'ADDR' }],
    inputs: [],
    hardware: { claims: declaration([{ id: 'bus', role: 'i2c-device', resource: fixed('i2c'), discriminator: field('ADDR', 'integer') }]) },
  },
  { type: 'acme_led', library_id: 'acme.led', metadata_source: 'v2', fields: [], inputs: ['PIN'], hardware: { claims: declaration([{ id: 'pin', role: 'digital-output', resource: input('PIN'), exclusive: true }], 'partial') } },
  { type: 'acme_old', library_id: 'acme.old', metadata_source: 'v1-adapted', fields: [], inputs: [] },
];

const display = (id: string, address: unknown): PreflightBlock =>
  typeof address === 'object' ? { id, type: 'acme_display', fields: {}, inputs: { ADDR: address as PreflightBlock } } : { id, type: 'acme_display', fields: { ADDR: address }, inputs: {} };
const led = (id: string, value: string): PreflightBlock => ({ id, type: 'acme_led', fields: {}, inputs: { PIN: pin(value) } });

function ready(blocks: PreflightBlock[], options: Parameters<typeof evaluate_workspace>[2] = { catalog: k_catalog }) {
  const evaluation = evaluate_workspace(k_uno, blocks, options);
  if (evaluation.status !== 'ready') throw new Error(JSON.stringify(evaluation));
  return evaluation;
}

const conflicts = (evaluation: ReturnType<typeof ready>) => evaluation.report.conflicts.map((conflict) => `${conflict.code}@${conflict.resource}:${conflict.claims.join('+')}`);

describe('library block claims on a built-in board', () => {
  it.each<[string, PreflightBlock[], string[]]>([
    ['two displays at one address, one through a shadowed field', [display('a', '0x3C'), display('b', number(60))], ['discriminator-conflict@i2c:project:0+project:1']],
    ['two displays at different addresses', [display('a', 60), display('b', 61)], []],
    [
      'two displays at one address, one through the shadow its dropdown became',
      [display('a', '0x3C'), display('b', { id: 's', type: 'zarn_shadow_dropdown_acme_display_ADDR', fields: { VALUE: '0x3C' }, inputs: {} })],
      ['discriminator-conflict@i2c:project:0+project:1'],
    ],
    ['a library LED on the pin a built-in block writes', [led('lib', '13'), { id: 'w', type: 'write_digital', fields: {}, inputs: { PIN: pin('13') } }], ['exclusive-conflict@gpio.13:project:0+project:1']],
  ])('%s', (_, blocks, expected) => {
    expect(conflicts(ready(blocks))).toEqual(expected);
  });

  it('names the owner and the segment, and leaves gaps where a declaration is missing or unresolved', () => {
    const evaluation = ready([display('a', 60), display('dyn', { id: 'v', type: 'variables_get', fields: {}, inputs: {} }), led('lib', '13'), { id: 'old', type: 'acme_old', fields: {}, inputs: {} }]);
    expect(evaluation.claims[0]).toMatchObject({ id: 'project:0', owner: '["acme.display","a"]', resource: 'i2c', discriminator: '60', segment: 'i2c' });
    expect(evaluation.gaps).toEqual([
      { block: 'dyn', code: 'unresolved-claim' },
      { block: 'lib', code: 'incomplete-claim-declaration' },
      { block: 'old', code: 'missing-claim-declaration' },
    ]);
    expect(evaluation.coverage.declarationCoverage).toBe('partial');
  });

  it('is unavailable when two entries share a type or a declaration is invalid', () => {
    const twice = [...k_catalog, { ...k_catalog[0] }];
    expect(evaluate_workspace(k_uno, [display('a', 60)], { catalog: twice })).toEqual({ status: 'unavailable', reason: 'resource.ambiguous_block_type' });
    const broken = [{ ...k_catalog[0], hardware: { claims: declaration([{ id: 'x', role: 'r', resource: field('BUS') }]) } }];
    expect(evaluate_workspace(k_uno, [display('a', 60)], { catalog: broken })).toEqual({ status: 'unavailable', reason: 'resource.undeclared_source' });
  });
});

function custom_graph(): ResourceGraph {
  const builder = new GraphBuilder(['doc']);
  builder.add('gpio.1', 'gpio', 'exclusive', { aliases: ['1'] });
  builder.add('gpio.2', 'gpio', 'exclusive', { aliases: ['2'] });
  return { version: 1, coverage: 'full', resources: builder.resources, routes: builder.routes, evidence: [{ id: 'doc', source: 'board/pins.h', locator: 'sha256:00', confidence: 'verified' }] };
}

describe('a custom board resource graph', () => {
  it('claims only what declarations say on the board graph', () => {
    const evaluation = ready([led('a', '1'), led('b', '1'), { id: 'w', type: 'write_digital', fields: {}, inputs: { PIN: pin('2') } }, number(3)], {
      boardResourceGraph: custom_graph(),
      catalog: k_catalog,
    });
    expect(conflicts(evaluation)).toEqual(['exclusive-conflict@gpio.1:claim:0+claim:1']);
    expect(evaluation.gaps).toContainEqual({ block: 'w', code: 'missing-claim-declaration' });
    expect(evaluation.claims.some((claim) => claim.resource === 'TIMER0')).toBe(false);
    expect(evaluation.coverage).toMatchObject({ declarationCoverage: 'partial', projectCoverage: 'partial' });
  });

  it.each<[string, unknown]>([
    ['a __proto__ key', JSON.parse('{"version":1,"coverage":"full","resources":[],"routes":[],"evidence":[],"__proto__":{}}')],
    ['a route to a missing pin', { ...custom_graph(), routes: [{ id: 'r', resource: 'gpio.1', signal: 'x', mode: 'fixed', pins: ['gpio.9'] }] }],
  ])('is unavailable for a graph with %s', (_, graph) => {
    expect(evaluate_workspace(k_uno, [], { boardResourceGraph: graph })).toEqual({ status: 'unavailable', reason: 'invalid-board-resource-graph' });
  });
});
