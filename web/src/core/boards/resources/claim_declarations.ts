// Resource claims a library block declares in its block entry, checked against the block's own field
// and input names, and resolved on a workspace block. What cannot be resolved is a gap, never a guess.

import { shadow_value_field } from '../../block_packages/definition_normalise';
import type { PreflightBlock } from '../pin_preflight';
import type { ConfigurationValue, ResourceClaim } from './resource_analysis';
import { k_identifier, structural_fault, validate_resource_graph, type Checked, type ResourceGraph } from './resource_graph';

export interface BlockGap {
  block: string;
  code: string;
}

type ValueType = 'id' | 'integer' | 'boolean';

interface Operand {
  kind: 'fixed' | 'field' | 'input';
  valueType: ValueType;
  name?: string;
  value?: string | number | boolean;
}

interface ClaimTemplate {
  id: string;
  role: string;
  resource: Operand;
  owner?: Operand;
  exclusive?: boolean;
  discriminator?: Operand;
  configuration?: Record<string, Operand>;
  signals?: Record<string, Operand>;
}

export interface ClaimDeclaration {
  version: 1;
  coverage: 'full' | 'partial' | 'unknown';
  templates: ClaimTemplate[];
}

/** A block entry of a loaded block package, as far as claims read it. */
export interface ClaimCatalogEntry {
  type: string;
  library_id?: string;
  metadata_source?: string;
  fields?: unknown;
  inputs?: unknown;
  hardware?: { claims?: unknown } | null;
}

const k_block_limit = 4096;
const k_claim_limit = 4096;

class DeclarationFault {
  constructor(readonly code: string) {}
}

function require_schema(condition: boolean, path: string): void {
  if (!condition) throw new DeclarationFault(`resource.claim_schema:${path}`);
}

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function members(value: unknown, path: string, required: string[], optional: string[]): Record<string, unknown> {
  require_schema(is_record(value), path);
  const record = value as Record<string, unknown>;
  const allowed = new Set([...required, ...optional]);
  require_schema(required.every((key) => Object.hasOwn(record, key)) && Object.keys(record).every((key) => allowed.has(key)), path);
  return record;
}

function is_identifier(value: unknown): value is string {
  return typeof value === 'string' && k_identifier.test(value);
}

function value_fits(value: unknown, type: ValueType): boolean {
  if (type === 'boolean') return typeof value === 'boolean';
  if (type === 'integer') return Number.isSafeInteger(value);
  return is_identifier(value);
}

function check_operand(value: unknown, path: string, names: { fields: Set<string>; inputs: Set<string> }, only?: ValueType): Operand {
  const record = members(value, path, ['kind', 'valueType'], ['name', 'value']);
  const { kind, valueType } = record;
  require_schema(kind === 'fixed' || kind === 'field' || kind === 'input', `${path}/kind`);
  require_schema(valueType === 'id' || valueType === 'integer' || valueType === 'boolean', `${path}/valueType`);
  require_schema(only === undefined || valueType === only, `${path}/valueType`);
  if (kind === 'fixed') {
    require_schema(Object.hasOwn(record, 'value') && !Object.hasOwn(record, 'name'), path);
    require_schema(value_fits(record.value, valueType as ValueType), `${path}/value`);
  } else {
    require_schema(is_identifier(record.name) && !Object.hasOwn(record, 'value'), path);
    if (!(kind === 'field' ? names.fields : names.inputs).has(record.name as string)) throw new DeclarationFault('resource.undeclared_source');
  }
  return record as unknown as Operand;
}

function check_operand_map(value: unknown, path: string, names: { fields: Set<string>; inputs: Set<string> }, only?: ValueType): Record<string, Operand> {
  require_schema(is_record(value) && Object.keys(value).length <= 32, path);
  const map: Record<string, Operand> = {};
  for (const [key, operand] of Object.entries(value as Record<string, unknown>)) {
    require_schema(is_identifier(key), `${path}/${key}`);
    map[key] = check_operand(operand, `${path}/${key}`, names, only);
  }
  return map;
}

/** The declaration, or the code of the first rule it breaks; the graph's structural limits come first. */
export function validate_claim_declaration(value: unknown, fields: readonly string[], inputs: readonly string[]): Checked<ClaimDeclaration> {
  const structural = structural_fault(value);
  if (structural) return { ok: false, error: structural };
  const names = { fields: new Set(fields), inputs: new Set(inputs) };
  try {
    const record = members(value, '', ['version', 'coverage', 'templates'], []);
    require_schema(record.version === 1, '/version');
    require_schema(record.coverage === 'full' || record.coverage === 'partial' || record.coverage === 'unknown', '/coverage');
    require_schema(Array.isArray(record.templates) && record.templates.length <= 128, '/templates');
    const ids = new Set<string>();
    const templates = (record.templates as unknown[]).map((item, index): ClaimTemplate => {
      const path = `/templates/${index}`;
      const template = members(item, path, ['id', 'role', 'resource'], ['owner', 'exclusive', 'discriminator', 'configuration', 'signals']);
      require_schema(is_identifier(template.id), `${path}/id`);
      require_schema(is_identifier(template.role), `${path}/role`);
      require_schema(template.exclusive === undefined || typeof template.exclusive === 'boolean', `${path}/exclusive`);
      const checked: ClaimTemplate = { id: template.id as string, role: template.role as string, resource: check_operand(template.resource, `${path}/resource`, names, 'id') };
      if (template.owner !== undefined) checked.owner = check_operand(template.owner, `${path}/owner`, names, 'id');
      if (template.exclusive !== undefined) checked.exclusive = template.exclusive as boolean;
      if (template.discriminator !== undefined) checked.discriminator = check_operand(template.discriminator, `${path}/discriminator`, names);
      if (template.configuration !== undefined) checked.configuration = check_operand_map(template.configuration, `${path}/configuration`, names);
      if (template.signals !== undefined) checked.signals = check_operand_map(template.signals, `${path}/signals`, names, 'id');
      if (ids.has(checked.id)) throw new DeclarationFault('resource.duplicate_claim');
      ids.add(checked.id);
      return checked;
    });
    return { ok: true, value: { version: 1, coverage: record.coverage as ClaimDeclaration['coverage'], templates } };
  } catch (error) {
    if (error instanceof DeclarationFault) return { ok: false, error: error.code };
    throw error;
  }
}

// The value a connected block gives: the field it aliases, or its number, text, pin or boolean.
function connected_value(block: PreflightBlock | null | undefined, alias: string): unknown {
  if (!block) return undefined;
  if (alias in block.fields) return block.fields[alias];
  const field = shadow_value_field(block.type) ?? { math_number: 'NUM', text: 'TEXT', board_pin_selector: 'PIN', logic_boolean: 'BOOL' }[block.type];
  if (!field) return undefined;
  const value = block.fields[field];
  if (block.type === 'logic_boolean') return value === 'TRUE' ? true : value === 'FALSE' ? false : undefined;
  return value;
}

function raw_value(operand: Operand, block: PreflightBlock): unknown {
  if (operand.kind === 'fixed') return operand.value;
  const name = operand.name as string;
  // A field replaced by an input (a shadow alias) takes its value from the connected block.
  if (operand.kind === 'input' || name in block.inputs) return connected_value(block.inputs[name], name);
  return block.fields[name];
}

const k_integer_text = /^(?:-?\d+|0x[\da-f]+)$/i;

/** The operand's value on the block by its value type; undefined when it cannot be resolved. */
export function resolve_operand(operand: Operand, block: PreflightBlock): ConfigurationValue | undefined {
  const value = raw_value(operand, block);
  if (operand.valueType === 'boolean') return typeof value === 'boolean' ? value : undefined;
  if (operand.valueType === 'integer') {
    if (Number.isSafeInteger(value)) return value as number;
    if (typeof value !== 'string' || !k_integer_text.test(value.trim())) return undefined;
    const number = Number(value.trim().replace(/^(-?)0x/i, '$10x'));
    return Number.isSafeInteger(number) ? number : undefined;
  }
  if (typeof value === 'number') return Number.isSafeInteger(value) && value >= 0 ? String(value) : undefined;
  return is_identifier(value) ? value : undefined;
}

function names_of(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.map((item) => (typeof item === 'string' ? item : is_record(item) && typeof item.name === 'string' ? item.name : '')).filter(Boolean);
}

/** The claims and block-level gaps the catalogue's declarations give the blocks on the graph. */
export function claims_from_declarations(
  graph: ResourceGraph,
  catalog: readonly ClaimCatalogEntry[],
  blocks: readonly PreflightBlock[],
  claim_id: (index: number) => string = (index) => `claim:${index}`,
): Checked<{ claims: ResourceClaim[]; gaps: BlockGap[] }> {
  if (blocks.length > k_block_limit) return { ok: false, error: 'resource.claim_limit' };
  const checked = validate_resource_graph(graph);
  if (!checked.ok) return checked;
  const names = new Map<string, string>();
  const sharing = new Map<string, string>();
  for (const resource of checked.value.resources) {
    for (const name of [resource.id, ...(resource.aliases ?? [])]) names.set(name, resource.id);
    sharing.set(resource.id, resource.sharing);
  }
  const entries = new Map<string, ClaimCatalogEntry>();
  for (const entry of catalog) {
    if (entries.has(entry.type)) return { ok: false, error: 'resource.ambiguous_block_type' };
    entries.set(entry.type, entry);
  }
  const claims: ResourceClaim[] = [];
  const gaps: BlockGap[] = [];
  for (const block of blocks) {
    const entry = entries.get(block.type);
    if (!entry || entry.metadata_source !== 'v2' || entry.hardware?.claims === undefined) {
      gaps.push({ block: block.id, code: 'missing-claim-declaration' });
      continue;
    }
    const declaration = validate_claim_declaration(entry.hardware.claims, names_of(entry.fields), names_of(entry.inputs));
    if (!declaration.ok) return declaration;
    if (declaration.value.coverage !== 'full') gaps.push({ block: block.id, code: 'incomplete-claim-declaration' });
    for (const template of declaration.value.templates) {
      const claim = resolve_template(template, block, entry, names, sharing);
      if (typeof claim === 'string') {
        gaps.push({ block: block.id, code: claim });
        continue;
      }
      if (claims.length >= k_claim_limit) return { ok: false, error: 'resource.claim_limit' };
      claims.push({ ...claim, id: claim_id(claims.length) });
    }
  }
  return { ok: true, value: { claims, gaps } };
}

// One template on one block: the claim without its id, or the gap code that stops it.
function resolve_template(
  template: ClaimTemplate,
  block: PreflightBlock,
  entry: ClaimCatalogEntry,
  names: ReadonlyMap<string, string>,
  sharing: ReadonlyMap<string, string>,
): Omit<ResourceClaim, 'id'> | string {
  const named = (operand: Operand) => {
    const value = resolve_operand(operand, block);
    return typeof value === 'string' ? names.get(value) : undefined;
  };
  const resource = named(template.resource);
  const owner = template.owner ? resolve_operand(template.owner, block) : block.id;
  const discriminator = template.discriminator ? resolve_operand(template.discriminator, block) : undefined;
  const signals: Record<string, string> = {};
  let unresolved = resource === undefined || owner === undefined || (template.discriminator !== undefined && discriminator === undefined);
  for (const [signal, operand] of Object.entries(template.signals ?? {})) {
    const pin = named(operand);
    if (pin === undefined) unresolved = true;
    else signals[signal] = pin;
  }
  if (unresolved || resource === undefined) return 'unresolved-claim';
  const address = sharing.get(resource) === 'address';
  if (address && !(typeof discriminator === 'number' && discriminator >= 0) && !(typeof discriminator === 'string' && /^\d+$/.test(discriminator))) return 'unresolved-address';
  const configuration: Record<string, ConfigurationValue> = {};
  for (const [key, operand] of Object.entries(template.configuration ?? {})) {
    const value = resolve_operand(operand, block);
    if (value !== undefined) configuration[key] = value;
  }
  return {
    reference: block.id,
    owner: JSON.stringify([entry.library_id ?? entry.type, owner]),
    resource,
    role: template.role,
    configuration,
    signals,
    ...(template.exclusive !== undefined ? { exclusive: template.exclusive } : {}),
    ...(discriminator !== undefined ? { discriminator: String(discriminator) } : {}),
    ...(address ? { segment: resource } : {}),
  };
}
