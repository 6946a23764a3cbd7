// Inspection of a stored workspace before it is loaded: every block state (also those hidden in
// mutations and extra state) whose type is not registered. One unknown block puts the project into
// read-only protection, so that a normal save never drops what the editor cannot show.
import { sha256_hex } from '../hash/sha256';

export type OccurrenceSource = 'root' | 'input' | 'shadow' | 'next' | 'extraState' | 'mutation';

export interface Occurrence {
  type: string;
  path: string;
  source: OccurrenceSource;
  nodeKind: 'block' | 'shadow';
}

export interface UnknownType {
  type: string;
  count: number;
  paths: string[];
  sources: OccurrenceSource[];
}

export interface WorkspaceInspection {
  format: 'json' | 'xml';
  loadDecision: 'normal' | 'read-only-protection';
  canDeserializeIntoBlockly: boolean;
  canOverwriteSource: boolean;
  unknownBlockCount: number;
  unknownTypeNames: string[];
  unknownTypes: UnknownType[];
  occurrences: Occurrence[];
  rawWorkspace: { format: 'json' | 'xml'; serialized: string; sha256: string; utf8ByteLength: number };
  /** The parsed state of a JSON workspace. */
  state?: unknown;
}

export interface XmlParser {
  parseFromString(text: string, type: 'text/xml'): Document;
}

export interface InspectOptions {
  format?: 'auto' | 'json' | 'xml';
  xmlParser?: XmlParser;
}

const k_block_members = new Set([
  'type',
  'id',
  'x',
  'y',
  'inputs',
  'next',
  'extraState',
  'mutation',
  'fields',
  'icons',
  'collapsed',
  'enabled',
  'deletable',
  'movable',
  'editable',
  'inline',
  'data',
]);

function strip_bom(text: string): string {
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

function member_path(path: string, name: string): string {
  return /^[A-Za-z_$][A-Za-z0-9_$]*$/.test(name) ? `${path}.${name}` : `${path}[${JSON.stringify(name)}]`;
}

const is_object = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** JSON text with the members of every object sorted by name; undefined members dropped. */
export function canonical_json(value: unknown): string {
  const seen = new Set<unknown>();
  const walk = (item: unknown): unknown => {
    if (typeof item === 'bigint') throw new Error('Blockly JSON workspace cannot contain bigint values');
    if (typeof item !== 'object' || item === null) return item;
    if (seen.has(item)) throw new Error('Blockly JSON workspace contains a cycle');
    seen.add(item);
    const result = Array.isArray(item)
      ? item.map(walk)
      : Object.fromEntries(
          Object.keys(item)
            .sort()
            .filter((key) => (item as Record<string, unknown>)[key] !== undefined)
            .map((key) => [key, walk((item as Record<string, unknown>)[key])]),
        );
    seen.delete(item);
    return result;
  };
  const text = JSON.stringify(walk(value));
  if (typeof text !== 'string') throw new Error('Blockly JSON workspace must be a JSON object or array');
  return text;
}

function inspect_json(state: unknown, is_known: (type: string) => boolean): Occurrence[] {
  const found: Occurrence[] = [];
  // A chain is walked by a loop and only what nests in a block by recursion: a chain of thousands of
  // blocks would otherwise outgrow the page's stack. What follows a block's chain (its next block's
  // shadow, its other members) is visited after the chain, in the order a recursive walk takes.
  const visit_block = (first: Record<string, unknown>, first_path: string, first_source: OccurrenceSource, first_kind: 'block' | 'shadow', container: OccurrenceSource | null) => {
    const inner = (own: OccurrenceSource) => container ?? own;
    const after_chain: (() => void)[] = [];
    let [block, path, source, kind]: [Record<string, unknown> | null, string, OccurrenceSource, 'block' | 'shadow'] = [first, first_path, first_source, first_kind];
    while (block) {
      const type = typeof block.type === 'string' ? block.type : '';
      if (!is_known(type)) found.push({ type, path, source: container ?? source, nodeKind: kind });
      if (is_object(block.inputs)) {
        for (const [name, input] of Object.entries(block.inputs)) {
          if (!is_object(input)) continue;
          const at = member_path(member_path(path, 'inputs'), name);
          if (is_object(input.block)) visit_block(input.block, member_path(at, 'block'), inner('input'), 'block', container);
          if (is_object(input.shadow)) visit_block(input.shadow, member_path(at, 'shadow'), inner('shadow'), 'shadow', container);
        }
      }
      const [own, own_path] = [block, path];
      const next: Record<string, unknown> | null = is_object(block.next) ? block.next : null;
      const at = member_path(path, 'next');
      after_chain.push(() => {
        if (next && is_object(next.shadow)) visit_block(next.shadow, member_path(at, 'shadow'), inner('shadow'), 'shadow', container);
        visit_members(own, own_path, container);
      });
      [block, path, source, kind] = next && is_object(next.block) ? [next.block, member_path(at, 'block'), inner('next'), 'block'] : next && typeof next.type === 'string' ? [next, at, inner('next'), 'block'] : [null, path, source, kind];
    }
    for (let index = after_chain.length - 1; index >= 0; index -= 1) after_chain[index]();
  };
  /** The members of a block other than its fields, inputs and next block, where a block may hide. */
  const visit_members = (block: Record<string, unknown>, path: string, container: OccurrenceSource | null) => {
    for (const [name, value] of Object.entries(block)) {
      if (k_block_members.has(name) && name !== 'extraState' && name !== 'mutation') continue;
      const nested: OccurrenceSource = container ?? (name === 'mutation' ? 'mutation' : 'extraState');
      visit_nested(value, member_path(path, name), nested, /shadow/i.test(name));
    }
  };
  const visit_nested = (value: unknown, path: string, container: OccurrenceSource, shadow: boolean) => {
    if (Array.isArray(value)) value.forEach((item, index) => visit_nested(item, `${path}[${index}]`, container, shadow));
    else if (is_object(value)) {
      if (typeof value.type === 'string') visit_block(value, path, container, shadow ? 'shadow' : 'block', container);
      else for (const [name, item] of Object.entries(value)) visit_nested(item, member_path(path, name), container, /shadow/i.test(name));
    }
  };
  const roots = (): [Record<string, unknown>, string][] => {
    if (!is_object(state)) return [];
    const blocks = state.blocks;
    if (is_object(blocks) && Array.isArray(blocks.blocks)) return blocks.blocks.filter(is_object).map((b, i) => [b, `$.blocks.blocks[${i}]`]);
    if (Array.isArray(blocks)) return blocks.filter(is_object).map((b, i) => [b, `$.blocks[${i}]`]);
    if (is_object(state.block)) return [[state.block, '$.block']];
    return typeof state.type === 'string' ? [[state, '$']] : [];
  };
  for (const [block, path] of roots()) visit_block(block, path, 'root', 'block', null);
  return found;
}

function local_name(element: Element): string {
  return (element.localName || element.nodeName.replace(/^.*:/, '')).toLowerCase();
}

function inspect_xml(text: string, is_known: (type: string) => boolean, parser: XmlParser): Occurrence[] {
  const document = parser.parseFromString(text, 'text/xml');
  if (document.getElementsByTagName('parsererror').length > 0 || !document.documentElement) throw new Error('Blockly XML workspace is malformed');
  const found: Occurrence[] = [];
  const walk = (element: Element, path: string, container: OccurrenceSource | null, relation: OccurrenceSource | null) => {
    const name = local_name(element);
    let inner_container = container;
    let inner_relation = relation;
    if (name === 'mutation') inner_container = 'mutation';
    else if (name === 'extrastate' || name === 'extra-state' || name === 'extra_state') inner_container = 'extraState';
    if (name === 'value' || name === 'statement' || name === 'input') inner_relation = 'input';
    else if (name === 'next') inner_relation = 'next';
    if (name === 'block' || name === 'shadow') {
      const type = element.getAttribute('type') ?? '';
      if (!is_known(type)) {
        const source: OccurrenceSource = container ?? (name === 'shadow' ? 'shadow' : (relation ?? 'root'));
        found.push({ type, path, source, nodeKind: name === 'shadow' ? 'shadow' : 'block' });
      }
      inner_relation = null;
    }
    const counts = new Map<string, number>();
    for (const child of Array.from(element.children)) {
      const child_name = local_name(child);
      const position = (counts.get(child_name) ?? 0) + 1;
      counts.set(child_name, position);
      walk(child, `${path}/${child_name}[${position}]`, inner_container, inner_relation);
    }
  };
  const root = document.documentElement;
  walk(root, `/${local_name(root)}[1]`, null, null);
  return found;
}

function utf8_length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** Inspects stored workspace text (or a state object) against the registered block types. */
export function inspect_workspace(input: string | object, is_known: (type: string) => boolean, options: InspectOptions = {}): WorkspaceInspection {
  const serialized = typeof input === 'string' ? input : canonical_json(input);
  const trimmed = strip_bom(serialized).trimStart();
  const format = options.format === 'json' || options.format === 'xml' ? options.format : trimmed.startsWith('<') ? 'xml' : 'json';
  let occurrences: Occurrence[];
  let state: unknown;
  if (format === 'xml') {
    if (!options.xmlParser) throw new Error('Blockly XML workspace is malformed');
    occurrences = inspect_xml(trimmed, is_known, options.xmlParser);
  } else {
    state = typeof input === 'string' ? JSON.parse(strip_bom(serialized)) : JSON.parse(serialized);
    occurrences = inspect_json(state, is_known);
  }
  const by_type = new Map<string, UnknownType>();
  for (const occurrence of occurrences) {
    const entry = by_type.get(occurrence.type) ?? { type: occurrence.type, count: 0, paths: [], sources: [] };
    entry.count += 1;
    entry.paths.push(occurrence.path);
    if (!entry.sources.includes(occurrence.source)) entry.sources.push(occurrence.source);
    by_type.set(occurrence.type, entry);
  }
  const clean = occurrences.length === 0;
  return {
    format,
    loadDecision: clean ? 'normal' : 'read-only-protection',
    canDeserializeIntoBlockly: clean,
    canOverwriteSource: clean,
    unknownBlockCount: occurrences.length,
    unknownTypeNames: [...by_type.keys()],
    unknownTypes: [...by_type.values()],
    occurrences,
    rawWorkspace: { format, serialized, sha256: sha256_hex(serialized), utf8ByteLength: utf8_length(serialized) },
    ...(format === 'json' ? { state } : {}),
  };
}

/** Calls `visit` with every block state reached through top-level blocks, `next` and inputs (shadows included). */
function each_block_state(state: unknown, visit: (block: Record<string, unknown>) => void): void {
  // An explicit stack: a chain of thousands of blocks nests deeper than the page's stack allows.
  const blocks = is_object(state) && is_object(state.blocks) ? state.blocks.blocks : undefined;
  const pending: unknown[] = Array.isArray(blocks) ? [...blocks].reverse() : [];
  while (pending.length > 0) {
    const block = pending.pop();
    if (!is_object(block)) continue;
    visit(block);
    const below: unknown[] = [];
    if (is_object(block.inputs)) for (const input of Object.values(block.inputs)) if (is_object(input)) below.push(input.block, input.shadow);
    if (is_object(block.next)) below.push(block.next.block, block.next.shadow);
    for (let index = below.length - 1; index >= 0; index -= 1) pending.push(below[index]);
  }
}

/** Number of block states reached through top-level blocks, `next` and inputs (shadows included). */
export function count_blocks(state: unknown): number {
  let count = 0;
  each_block_state(state, () => (count += 1));
  return count;
}

/** The types of the block states that `count_blocks` counts. */
export function block_types(state: unknown): Set<string> {
  const types = new Set<string>();
  each_block_state(state, (block) => types.add(typeof block.type === 'string' ? block.type : ''));
  return types;
}
