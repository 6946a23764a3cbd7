import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { GraphBuilder, identities_equal, checked_identity, validate_resource_graph, type ResourceGraph } from './resource_graph';

function small_graph(): ResourceGraph {
  const builder = new GraphBuilder(['core']);
  builder.add('gpio.1', 'gpio', 'exclusive', { aliases: ['1'] });
  builder.add('gpio.2', 'gpio', 'exclusive', { aliases: ['2'] });
  builder.add('i2c', 'i2c-controller', 'address');
  builder.fixedRoute('i2c', 'sda', 1);
  builder.selectableRoute('i2c', 'scl', [1, 2]);
  return { version: 1, coverage: 'full', resources: builder.resources, routes: builder.routes, evidence: [{ id: 'core', source: 'x/pins_arduino.h', locator: 'sha256:00', confidence: 'verified' }] };
}

function changed(change: (graph: ResourceGraph & Record<string, unknown>) => void): unknown {
  const graph = structuredClone(small_graph()) as ResourceGraph & Record<string, unknown>;
  change(graph);
  return graph;
}

describe('resource graph validation', () => {
  it('returns a deep copy of a valid graph, and the builder routes by GPIO resource', () => {
    const graph = small_graph();
    const checked = validate_resource_graph(graph);
    expect(checked).toEqual({ ok: true, value: graph });
    if (checked.ok) expect(checked.value.resources).not.toBe(graph.resources);
    expect(graph.routes).toEqual([
      { id: 'i2c.sda', resource: 'i2c', signal: 'sda', mode: 'fixed', pins: ['gpio.1'] },
      { id: 'i2c.scl', resource: 'i2c', signal: 'scl', mode: 'selectable', pins: ['gpio.1', 'gpio.2'] },
    ]);
  });

  const sparse: unknown[] = [];
  sparse[1] = 'x';
  const with_accessor = { get version() { return 1; } };
  it.each<[string, string, unknown]>([
    ['too deep', 'resource.limit', changed((g) => { let node: Record<string, unknown> = g; for (let i = 0; i < 17; i += 1) node = (node.next = {}) as Record<string, unknown>; })],
    ['too many nodes', 'resource.limit', changed((g) => { g.resources[0].aliases = Array.from({ length: 20001 }, (_, i) => `a${i}`); })],
    ['a 4097-character string', 'resource.string_limit', changed((g) => { g.evidence[0].locator = 'x'.repeat(4097); })],
    ['4096 characters in many strings', 'resource.byte_limit', changed((g) => { g.extra = Array.from({ length: 130 }, () => 'y'.repeat(4096)); })],
    ['a class instance', 'resource.prototype', changed((g) => { g.resources[0] = new (class { id = 'x'; })() as never; })],
    ['a symbol key', 'resource.symbol', changed((g) => { (g as unknown as Record<symbol, unknown>)[Symbol('s')] = 1; })],
    ['a sparse array', 'resource.sparse_array', changed((g) => { g.routes = sparse as never; })],
    ['an array member', 'resource.array_property', changed((g) => { (g.routes as unknown as Record<string, unknown>).extra = 1; })],
    ['an accessor', 'resource.unsafe_key', with_accessor],
    ['a forbidden key', 'resource.unsafe_key', JSON.parse('{"__proto__": {}}')],
    ['a function', 'resource.json_only', changed((g) => { g.extra = () => 0; })],
    ['NaN', 'resource.json_only', changed((g) => { g.version = NaN as never; })],
    ['an unknown member', 'resource.schema:', changed((g) => { g.extra = 1; })],
    ['version 2', 'resource.schema:/version', changed((g) => { g.version = 2 as never; })],
    ['a bad identifier', 'resource.schema:/resources/1/aliases/0', changed((g) => { g.resources[1].aliases = ['-x']; })],
    ['a fixed route with two pins', 'resource.schema:/routes/0/pins', changed((g) => { g.routes[0].pins.push('gpio.2'); })],
    ['a route without pins', 'resource.schema:/routes/1/pins', changed((g) => { g.routes[1].pins = []; })],
    ['a resource without evidence', 'resource.schema:/resources/2', changed((g) => { delete (g.resources[2] as Partial<typeof g.resources[2]>).evidence; })],
    ['two resources with one id', 'resource.duplicate_id', changed((g) => { g.resources[1].id = 'gpio.1'; })],
    ['two evidence items with one id', 'resource.duplicate_id', changed((g) => { g.evidence.push({ ...g.evidence[0] }); })],
    ['an alias twice', 'resource.ambiguous_alias', changed((g) => { g.resources[0].aliases = ['SDA']; g.resources[1].aliases = ['SDA']; })],
    ['an alias equal to an id', 'resource.ambiguous_alias', changed((g) => { g.resources[0].aliases = ['i2c']; })],
    ['unknown evidence', 'resource.evidence_reference', changed((g) => { g.resources[0].evidence = ['nowhere']; })],
    ['a parent cycle', 'resource.parent', changed((g) => { g.resources[0].parent = 'gpio.2'; g.resources[1].parent = 'gpio.1'; })],
    ['a missing parent', 'resource.parent', changed((g) => { g.resources[0].parent = 'timer'; })],
    ['a pin no resource defines', 'resource.route', changed((g) => { g.routes[1].pins.push('gpio.99'); })],
    ['a signal routed twice', 'resource.route', changed((g) => { g.routes[1].signal = 'sda'; })],
    ['a route of an unknown resource', 'resource.route', changed((g) => { g.routes[0].resource = 'spi'; })],
  ])('%s fails with %s', (_, error, graph) => {
    expect(validate_resource_graph(graph)).toEqual({ ok: false, error });
  });
});

describe('resolved identity', () => {
  const uno = { fqbn: 'arduino:avr:uno', mcu: 'atmega328p', variant: 'standard', coreVersion: '1.8.8', fCpu: '16000000L', options: {} };

  it('needs five non-empty texts and text options', () => {
    expect(checked_identity(uno)).toEqual(uno);
    expect(checked_identity({ ...uno, variant: '' })).toBeNull();
    expect(checked_identity({ ...uno, options: { cpu: 1 } })).toBeNull();
  });

  it('compares the texts and the option maps', () => {
    expect(identities_equal(uno, { ...uno, options: {} })).toBe(true);
    expect(identities_equal(uno, { ...uno, coreVersion: '1.8.7' })).toBe(false);
    expect(identities_equal({ ...uno, options: { cpu: 'a' } }, { ...uno, options: { cpu: 'a' } })).toBe(true);
    expect(identities_equal({ ...uno, options: { cpu: 'a' } }, { ...uno, options: { mhz: 'a' } })).toBe(false);
  });
});

interface SharedCase {
  name: string;
  graph: Record<string, unknown>;
  code: string | null;
  padTo?: number;
}

function value_count(value: unknown): number {
  if (Array.isArray(value)) return 1 + value.reduce((sum: number, item) => sum + value_count(item), 0);
  if (value !== null && typeof value === 'object') return 1 + Object.values(value).reduce((sum: number, item) => sum + value_count(item), 0);
  return 1;
}

describe('board resource graphs shared with the core', () => {
  // Read as text: a module import would turn a "__proto__" member into a prototype.
  const table = JSON.parse(readFileSync(new URL('../../../../../tests/fixtures/resource_graphs/board_graph_cases.json', import.meta.url), 'utf8')) as { cases: SharedCase[] };

  it.each(table.cases.map((row) => [row.name, row] as const))('%s', (_name, row) => {
    const graph = row.graph;
    if (row.padTo !== undefined) {
      const pad = graph.pad as number[];
      for (let count = value_count(graph); count < row.padTo; count += 1) pad.push(0);
    }
    const checked = validate_resource_graph(graph);
    expect(checked.ok ? null : checked.error).toBe(row.code);
  });
});
