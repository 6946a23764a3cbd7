// The declarative resource graph of one exact board identity: which hardware resources exist, how
// they reach pins, and who may share them. Graphs may come from board packages, so validation
// walks the raw value defensively before it trusts any shape.
import type { BoardText } from '../../board_text/board_text';

export type Sharing = 'exclusive' | 'shared' | 'configuration' | 'address' | 'selector' | 'unknown';
export type Coverage = 'full' | 'partial' | 'unknown';
export type Confidence = 'verified' | 'declared' | 'unknown';

export interface GraphResource {
  id: string;
  type: string;
  sharing: Sharing;
  evidence: string[];
  parent?: string;
  aliases?: string[];
  capabilities?: string[];
  configurationKeys?: string[];
  reserved?: boolean;
}

export interface GraphRoute {
  id: string;
  resource: string;
  signal: string;
  mode: 'fixed' | 'selectable';
  pins: string[];
}

export interface GraphEvidence {
  id: string;
  source: string;
  locator?: string;
  confidence: Confidence;
}

export interface ResourceGraph {
  version: 1;
  coverage: Coverage;
  resources: GraphResource[];
  routes: GraphRoute[];
  evidence: GraphEvidence[];
}

/** The exact target a graph describes. */
export interface ResolvedIdentity {
  fqbn: string;
  mcu: string;
  variant: string;
  coreVersion: string;
  fCpu: string;
  options: Record<string, string>;
}

/** The identity as it entered from the build's answer or a stored document, its board decoded once (null: no board). */
export interface ResolvedBoard extends ResolvedIdentity {
  board: BoardText | null;
}

export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };

const k_identity_texts = ['fqbn', 'mcu', 'variant', 'coreVersion', 'fCpu'] as const;

/** The identity with its texts and options checked, or null when any is missing, empty or not text. */
export function checked_identity(value: unknown): ResolvedIdentity | null {
  if (!is_plain_object(value)) return null;
  const record = value as Record<string, unknown>;
  if (!k_identity_texts.every((key) => typeof record[key] === 'string' && record[key] !== '')) return null;
  const options = record.options ?? {};
  if (!is_plain_object(options) || !Object.values(options).every((option) => typeof option === 'string')) return null;
  return {
    fqbn: record.fqbn as string,
    mcu: record.mcu as string,
    variant: record.variant as string,
    coreVersion: record.coreVersion as string,
    fCpu: record.fCpu as string,
    options: { ...(options as Record<string, string>) },
  };
}

export function identities_equal(a: ResolvedIdentity, b: ResolvedIdentity): boolean {
  if (!k_identity_texts.every((key) => a[key] === b[key])) return false;
  const keys = Object.keys(a.options);
  return keys.length === Object.keys(b.options).length && keys.every((key) => Object.hasOwn(b.options, key) && a.options[key] === b.options[key]);
}

// Structural limits, checked before any shape rule.
const k_max_nodes = 20000;
const k_max_depth = 16;
const k_max_string = 4096;
const k_max_bytes = 524288;
const k_forbidden_keys = new Set(['__proto__', 'prototype', 'constructor']);

function is_plain_object(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

const k_utf8 = new TextEncoder();

/** Walks any value and returns the first structural fault, or null. Claim declarations share these limits. */
export function structural_fault(root: unknown): string | null {
  let nodes = 0;
  let bytes = 0;
  const count_text = (text: string): string | null => {
    if ([...text].length > k_max_string) return 'resource.string_limit';
    bytes += k_utf8.encode(text).length;
    return bytes > k_max_bytes ? 'resource.byte_limit' : null;
  };
  const walk = (value: unknown, depth: number): string | null => {
    nodes += 1;
    if (nodes > k_max_nodes || depth > k_max_depth) return 'resource.limit';
    if (value === null || typeof value === 'boolean') return null;
    if (typeof value === 'number') return Number.isFinite(value) ? null : 'resource.json_only';
    if (typeof value === 'string') return count_text(value);
    if (typeof value !== 'object') return 'resource.json_only';
    if (Array.isArray(value) ? Object.getPrototypeOf(value) !== Array.prototype : !is_plain_object(value)) return 'resource.prototype';
    if (Object.getOwnPropertySymbols(value).length > 0) return 'resource.symbol';
    const names = Object.getOwnPropertyNames(value);
    if (Array.isArray(value)) {
      for (let index = 0; index < value.length; index += 1) if (!Object.hasOwn(value, index)) return 'resource.sparse_array';
      if (names.length !== value.length + 1) return 'resource.array_property';
    }
    for (const name of names) {
      if (Array.isArray(value) && name === 'length') continue;
      const descriptor = Object.getOwnPropertyDescriptor(value, name)!;
      if (k_forbidden_keys.has(name) || !('value' in descriptor) || !descriptor.enumerable) return 'resource.unsafe_key';
      if (!Array.isArray(value)) {
        const fault = count_text(name);
        if (fault) return fault;
      }
      const fault = walk(descriptor.value, depth + 1);
      if (fault) return fault;
    }
    return null;
  };
  return walk(root, 0);
}

// Shape rules, as a JSON schema would state them; the first failure names its instance path.
export const k_identifier = /^[A-Za-z0-9][A-Za-z0-9_.:/-]{0,127}$/;
const k_max_items = 1024;
const k_sharing = new Set(['exclusive', 'shared', 'configuration', 'address', 'selector', 'unknown']);

class SchemaFault {
  constructor(readonly path: string) {}
}

function require_shape(condition: boolean, path: string): void {
  if (!condition) throw new SchemaFault(path);
}

function check_members(value: unknown, path: string, required: string[], optional: string[]): Record<string, unknown> {
  require_shape(is_plain_object(value), path);
  const record = value as Record<string, unknown>;
  const allowed = new Set([...required, ...optional]);
  require_shape(required.every((key) => Object.hasOwn(record, key)), path);
  require_shape(Object.keys(record).every((key) => allowed.has(key)), path);
  return record;
}

function check_identifier(value: unknown, path: string): void {
  require_shape(typeof value === 'string' && k_identifier.test(value), path);
}

function check_identifier_list(value: unknown, path: string): void {
  require_shape(Array.isArray(value) && value.length <= k_max_items, path);
  (value as unknown[]).forEach((item, index) => check_identifier(item, `${path}/${index}`));
}

function check_list(value: unknown, path: string, check: (item: unknown, path: string) => void, min = 0): void {
  require_shape(Array.isArray(value) && value.length >= min && value.length <= k_max_items, path);
  (value as unknown[]).forEach((item, index) => check(item, `${path}/${index}`));
}

function check_resource(value: unknown, path: string): void {
  const record = check_members(value, path, ['id', 'type', 'sharing', 'evidence'], ['parent', 'aliases', 'capabilities', 'configurationKeys', 'reserved']);
  check_identifier(record.id, `${path}/id`);
  check_identifier(record.type, `${path}/type`);
  require_shape(typeof record.sharing === 'string' && k_sharing.has(record.sharing), `${path}/sharing`);
  check_identifier_list(record.evidence, `${path}/evidence`);
  if (record.parent !== undefined) check_identifier(record.parent, `${path}/parent`);
  for (const key of ['aliases', 'capabilities', 'configurationKeys']) {
    if (record[key] !== undefined) check_identifier_list(record[key], `${path}/${key}`);
  }
  if (record.reserved !== undefined) require_shape(typeof record.reserved === 'boolean', `${path}/reserved`);
}

function check_route(value: unknown, path: string): void {
  const record = check_members(value, path, ['id', 'resource', 'signal', 'mode', 'pins'], []);
  for (const key of ['id', 'resource', 'signal']) check_identifier(record[key], `${path}/${key}`);
  require_shape(record.mode === 'fixed' || record.mode === 'selectable', `${path}/mode`);
  check_list(record.pins, `${path}/pins`, check_identifier, 1);
  require_shape(record.mode !== 'fixed' || (record.pins as unknown[]).length <= 1, `${path}/pins`);
}

function check_evidence(value: unknown, path: string): void {
  const record = check_members(value, path, ['id', 'source', 'confidence'], ['locator']);
  check_identifier(record.id, `${path}/id`);
  const text_within = (text: unknown, min: number) => typeof text === 'string' && text.length >= min && [...text].length <= k_max_string;
  require_shape(text_within(record.source, 1), `${path}/source`);
  if (record.locator !== undefined) require_shape(text_within(record.locator, 0), `${path}/locator`);
  require_shape(['verified', 'declared', 'unknown'].includes(record.confidence as string), `${path}/confidence`);
}

function schema_fault(value: unknown): string | null {
  try {
    const graph = check_members(value, '', ['version', 'coverage', 'resources', 'routes', 'evidence'], []);
    require_shape(graph.version === 1, '/version');
    require_shape(['full', 'partial', 'unknown'].includes(graph.coverage as string), '/coverage');
    check_list(graph.resources, '/resources', check_resource);
    check_list(graph.routes, '/routes', check_route);
    check_list(graph.evidence, '/evidence', check_evidence);
    return null;
  } catch (fault) {
    if (fault instanceof SchemaFault) return `resource.schema:${fault.path}`;
    throw fault;
  }
}

function reference_fault(graph: ResourceGraph): string | null {
  const resources = new Map(graph.resources.map((resource) => [resource.id, resource]));
  const evidence = new Set(graph.evidence.map((item) => item.id));
  if (resources.size !== graph.resources.length || evidence.size !== graph.evidence.length) return 'resource.duplicate_id';
  const names = new Set(resources.keys());
  for (const resource of graph.resources) {
    for (const alias of resource.aliases ?? []) {
      if (names.has(alias)) return 'resource.ambiguous_alias';
      names.add(alias);
    }
  }
  if (graph.resources.some((resource) => resource.evidence.some((id) => !evidence.has(id)))) return 'resource.evidence_reference';
  for (const resource of graph.resources) {
    const visited = new Set<string>();
    for (let current: GraphResource | undefined = resource; current.parent !== undefined; ) {
      visited.add(current.id);
      current = resources.get(current.parent);
      if (!current || visited.has(current.id)) return 'resource.parent';
    }
  }
  const route_ids = new Set<string>();
  const signals = new Set<string>();
  for (const route of graph.routes) {
    const signal = JSON.stringify([route.resource, route.signal]);
    if (route_ids.has(route.id) || signals.has(signal) || !resources.has(route.resource) || route.pins.some((pin) => !resources.has(pin))) return 'resource.route';
    route_ids.add(route.id);
    signals.add(signal);
  }
  return null;
}

/** A deep copy of a valid graph, or the code of the first rule it breaks. */
export function validate_resource_graph(value: unknown): Checked<ResourceGraph> {
  const fault = structural_fault(value) ?? schema_fault(value);
  if (fault) return { ok: false, error: fault };
  const graph = structuredClone(value) as ResourceGraph;
  const reference = reference_fault(graph);
  return reference ? { ok: false, error: reference } : { ok: true, value: graph };
}

export type ResourceExtras = Partial<Omit<GraphResource, 'id' | 'type' | 'sharing'>>;

/** Collects resources and routes; resources carry the default evidence unless told otherwise. */
export class GraphBuilder {
  readonly resources: GraphResource[] = [];
  readonly routes: GraphRoute[] = [];

  constructor(private readonly default_evidence: readonly string[]) {}

  add(id: string, type: string, sharing: Sharing, extras: ResourceExtras = {}): GraphResource {
    const given = Object.fromEntries(Object.entries(extras).filter(([, value]) => value !== undefined));
    const resource: GraphResource = { id, type, sharing, evidence: [...this.default_evidence], ...given };
    this.resources.push(resource);
    return resource;
  }

  fixedRoute(resource: string, signal: string, gpio: number): void {
    this.routes.push({ id: `${resource}.${signal}`, resource, signal, mode: 'fixed', pins: [`gpio.${gpio}`] });
  }

  selectableRoute(resource: string, signal: string, gpios: readonly number[]): void {
    this.routes.push({ id: `${resource}.${signal}`, resource, signal, mode: 'selectable', pins: gpios.map((gpio) => `gpio.${gpio}`) });
  }

  build(evidence: GraphEvidence[], coverage: Coverage = 'full'): Checked<ResourceGraph> {
    return validate_resource_graph({ version: 1, coverage, resources: this.resources, routes: this.routes, evidence });
  }
}
