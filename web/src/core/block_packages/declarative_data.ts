// The data a block package hands the editor, checked before any of it is used: block definitions,
// toolboxes and generator rules are data only, and nothing in them may fetch or call back.

const k_file_limit = 512 * 1024;
// A block type has at most 128 characters, checked on its length: a counted repetition makes the
// pattern costly to compile.
const k_type = /^[A-Za-z][A-Za-z0-9_]*$/;
const is_block_type = (value: unknown): value is string => typeof value === 'string' && value.length <= 128 && k_type.test(value);
const k_resource = /(^|[\s"'(=])((https?|file|data|blob|ftp|wss?|javascript|vbscript):|\/\/)|url\(/i;
const k_refused_keys = new Map<string, 'prototype' | 'resource' | 'callback'>([
  ...['__proto__', 'prototype', 'constructor'].map((key) => [key, 'prototype'] as const),
  ...['src', 'href', 'xlink:href', 'url'].map((key) => [key, 'resource'] as const),
  ...['callbackkey', 'custom'].map((key) => [key, 'callback'] as const),
]);

const k_encoder = new TextEncoder();

/**
 * Whether a text names an external or inline resource. A reference holds a ":", "/" or "(", so the
 * costly case-blind pattern only runs on the few texts that have one.
 */
function names_resource(text: string): boolean {
  return (text.includes(':') || text.includes('/') || text.includes('(')) && k_resource.test(text);
}

export function utf8_size(text: string): number {
  return k_encoder.encode(text).length;
}

/** Whether a text's UTF-8 form exceeds `limit` bytes; most texts are decided by their length alone. */
export function utf8_exceeds(text: string, limit: number): boolean {
  if (text.length > limit) return true;
  return text.length * 3 > limit && utf8_size(text) > limit;
}

export function strict_json(text: string, what: string): unknown {
  if (utf8_exceeds(text, k_file_limit)) throw new Error(`${what} exceeds the 512 KiB limit`);
  try {
    return JSON.parse(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);
  } catch (error) {
    throw new Error(`${what} must be strict JSON: ${(error as Error).message}`);
  }
}

/** Walks declarative data and refuses what could reach outside it or call back into code. */
export function check_declarative_structure(value: unknown, path: string, what: string): void {
  let visited = 0;
  const on_path = new Set<object>();
  // The path is only spelled out for an error: most data passes.
  const trail: (string | number)[] = [];
  const where = () => path + trail.map((step) => (typeof step === 'number' ? `[${step}]` : `.${step}`)).join('');
  const walk = (item: unknown, depth: number) => {
    visited += 1;
    if (visited > 10000 || depth > 64) throw new Error(`${what} exceeds the structural safety limit`);
    if (typeof item === 'string') {
      if (names_resource(item)) throw new Error(`${where()} contains an external or inline resource reference`);
      return;
    }
    if (typeof item !== 'object' || item === null) return;
    if (on_path.has(item)) throw new Error(`${where()} contains a cyclic object`);
    on_path.add(item);
    if (Array.isArray(item)) {
      for (let index = 0; index < item.length; index += 1) {
        trail.push(index);
        walk(item[index], depth + 1);
        trail.pop();
      }
    } else {
      const record = item as Record<string, unknown>;
      if (typeof record.type === 'string' && record.type.trim().toLowerCase() === 'field_image') {
        throw new Error(`${where()} uses field_image, which is disabled for third-party declarative data`);
      }
      for (const key of Object.keys(record)) {
        const inner = record[key];
        // No refused key is longer than 11 characters once its blanks are gone.
        const name = key.trim();
        const refused = name.length <= 11 ? k_refused_keys.get(name.toLowerCase()) : undefined;
        trail.push(key);
        if (refused === 'prototype') throw new Error(`${where()} uses a prototype-sensitive key`);
        if (refused === 'resource' && inner !== '' && inner !== null && inner !== undefined) {
          throw new Error(`${where()} is a resource-bearing field and is disabled`);
        }
        if (refused === 'callback') throw new Error(`${where()} may invoke runtime callbacks and is disabled`);
        walk(inner, depth + 1);
        trail.pop();
      }
    }
    on_path.delete(item);
  };
  walk(value, 0);
}

// What a resource reference needs: a scheme's last letter before its colon, "//" or "url(".
const k_resource_hint = /[a-z]:|\/\/|url\(/i;
// A key or type the walk refuses, as the whole of a string of a JSON text.
const k_refused_string = /"\s*(?:__proto__|prototype|constructor|src|href|xlink:href|url|callbackkey|custom|field_image)\s*"/i;
const k_json_string = /"[^"]*"/g;
const k_innermost_container = /\[[^[\]{}]*\]|\{[^[\]{}]*\}/g;

/**
 * Whether a JSON text plainly holds nothing the structure walk refuses, so its data need not be
 * walked value by value. Without escapes every string reads in the text as it parses, so a resource
 * reference, a refused key or an image field would show there (the Kelvin sign is the one character
 * that lower-cases to a letter of them). With each string made one character, a value starts the
 * text or follows a "[", "," or ":", which bounds their count, and peeling the innermost containers
 * off counts their nesting.
 */
function plainly_declarative(text: string): boolean {
  if (text.includes('\\') || text.includes('\u212A') || k_resource_hint.test(text) || k_refused_string.test(text)) return false;
  let shape = text.replace(k_json_string, '0');
  if (shape.length > 10000 && shape.replace(/[^,:[]+/g, '').length >= 10000) return false;
  // A plain search, as a pattern written in the loop would be made anew on every pass.
  for (let nesting = 0; shape.includes('[') || shape.includes('{'); nesting += 1) {
    if (nesting === 64) return false;
    shape = shape.replace(k_innermost_container, '0');
  }
  return true;
}

/** Checks the data parsed from a JSON text as check_declarative_structure does. */
export function check_declarative_json(text: string, parsed: unknown, path: string, what: string): void {
  if (!plainly_declarative(text)) check_declarative_structure(parsed, path, what);
}

export type BlockDefinition = Record<string, unknown> & { type: string };

/** The block definitions of a package file: a list, an object with `blocks`, or one definition. */
export function parse_block_definitions(text: string): BlockDefinition[] {
  const parsed = strict_json(text, 'block definitions');
  check_declarative_json(text, parsed, 'block definitions', 'block definitions');
  const record = parsed as Record<string, unknown> | null;
  const list = Array.isArray(parsed)
    ? parsed
    : record && Array.isArray(record.blocks)
      ? record.blocks
      : record && typeof record.type === 'string'
        ? [record]
        : [];
  if (list.length < 1 || list.length > 256) throw new Error('block definitions must contain between 1 and 256 blocks');
  const seen = new Set<string>();
  for (let index = 0; index < list.length; index += 1) {
    const type = (list[index] as Record<string, unknown> | null)?.type;
    if (!is_block_type(type) || seen.has(type)) throw new Error(`block definition ${index} has an invalid or duplicate type`);
    seen.add(type);
  }
  return list as BlockDefinition[];
}

/** A toolbox XML text that names no resource and declares nothing. */
export function check_toolbox_xml(text: string): string {
  if (utf8_exceeds(text, k_file_limit)) throw new Error('toolbox XML exceeds the 512 KiB limit');
  if (text.trim() === '') throw new Error('toolbox XML is empty');
  if (/<!DOCTYPE|<!ENTITY|<\?xml-stylesheet/i.test(text)) throw new Error('toolbox XML contains an external-entity or stylesheet declaration');
  if (/<\s*(script|image|img|iframe|object|embed|link|style|foreignObject)\b/i.test(text)) throw new Error('toolbox XML contains a resource-capable element');
  if (/\s(src|href|xlink:href)\s*=/i.test(text) || names_resource(text.replace(/<\?xml[^>]*\?>/i, ''))) {
    throw new Error('toolbox XML contains an external or inline resource reference');
  }
  if (/\s(callbackKey|custom)\s*=/i.test(text)) throw new Error('toolbox XML may invoke a runtime callback');
  return text;
}

/** The toolbox XML's content for the "Extensions" category: no declaration, no wrapper, one final line break. */
export function toolbox_category_content(text: string): string {
  return `${text
    .replace(/<\?xml[^>]*\?>/gi, '')
    .replace(/<\/?xml\b[^>]*>/gi, '')
    .trim()}\n`;
}

export type PlaceholderKind = 'field' | 'field_json' | 'value' | 'statement';

export interface GeneratorRule {
  type: string;
  kind: 'statement' | 'expression';
  order: number;
  template: string;
  includes: [string, string][];
  declarations: [string, string][];
  setup: [string, string][];
}

const k_root_members = new Set(['schema', 'version', 'rules']);
const k_rule_members = new Set(['type', 'kind', 'order', 'template', 'includes', 'declarations', 'setup']);
const k_entry_key = /^[A-Za-z0-9_.:-]{1,96}$/;
/** Whatever a template puts in double braces; each must be a placeholder. */
const k_braced = /\{\{.*?\}\}/gs;
// The name's bound of 64 characters is checked on its length: a counted repetition makes the pattern
// costly to compile.
const k_placeholder = /^\{\{(?:field|field_json|value|statement):([A-Za-z_][A-Za-z0-9_]*)\}\}$/;
// A "{{" that does not open a placeholder, and a placeholder name of more than 64 characters: where
// neither is found, each braced text is a placeholder.
const k_stray_braces = /\{\{(?!(?:field|field_json|value|statement):[A-Za-z_][A-Za-z0-9_]*\}\})/;
const k_long_name = /\{\{(?:field|field_json|value|statement):[A-Za-z0-9_]{65}/;

function unsupported(record: Record<string, unknown>, allowed: Set<string>, label: () => string): void {
  const keys = Object.keys(record);
  // The extras are listed only for an error: most records have none.
  for (let index = 0; index < keys.length; index += 1) {
    if (allowed.has(keys[index])) continue;
    const extra = keys.filter((key) => !allowed.has(key)).sort();
    throw new Error(`${label()} contains unsupported fields: ${extra.join(', ')}`);
  }
}

const k_template_limit = 16 * 1024;

/** What is wrong with a template, or null; the caller names where it is only for an error. */
function template_fault(template: unknown): string | null {
  if (typeof template !== 'string' || template === '' || (template.length * 3 > k_template_limit && utf8_exceeds(template, k_template_limit))) {
    return 'must be a non-empty bounded string';
  }
  if (template.includes('\u0000')) return 'contains a NUL byte';
  // A name of more than 64 characters needs a template of 75, so shorter ones never compile the counted pattern.
  if (!k_stray_braces.test(template) && (template.length < 75 || !k_long_name.test(template))) return null;
  for (const placeholder of template.match(k_braced) ?? []) {
    // The name sits between the first ":" and the closing braces.
    if (!k_placeholder.test(placeholder) || placeholder.length - placeholder.indexOf(':') - 3 > 64) return `contains an invalid placeholder: ${placeholder}`;
  }
  return null;
}

function check_entries(value: unknown, where: () => string, member: string): [string, string][] {
  if (value === undefined) return [];
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error(`${where()}.${member} must be an object of key/template strings`);
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record);
  if (keys.length > 16) throw new Error(`${where()}.${member} contains too many entries`);
  const entries: [string, string][] = [];
  for (let index = 0; index < keys.length; index += 1) {
    const key = keys[index];
    if (!k_entry_key.test(key)) throw new Error(`${where()}.${member} has an invalid key: ${key}`);
    const template = record[key];
    const fault = template_fault(template);
    if (fault !== null) throw new Error(`${where()}.${member}.${key} ${fault}`);
    entries.push([key, template as string]);
  }
  return entries;
}

const k_aggregate_limit = 384 * 1024;

function entries_length(entries: readonly [string, string][]): number {
  let length = 0;
  for (let index = 0; index < entries.length; index += 1) length += entries[index][1].length;
  return length;
}

/** The templates' UTF-8 size against the aggregate limit, for rules whose length alone does not decide it. */
function templates_exceed(rules: readonly GeneratorRule[]): boolean {
  const texts = rules.flatMap((rule) => [rule.template, ...[...rule.includes, ...rule.declarations, ...rule.setup].map(([, text]) => text)]);
  return utf8_exceeds(texts.join(''), k_aggregate_limit);
}

function parse_rule(value: unknown, index: number, seen: Set<string>): GeneratorRule {
  const where = () => `zarn-generator rule ${index}`;
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error(`${where()} must be an object`);
  const rule = value as Record<string, unknown>;
  unsupported(rule, k_rule_members, where);
  if (!is_block_type(rule.type) || seen.has(rule.type)) {
    throw new Error(`${where()} has an invalid or duplicate block type`);
  }
  seen.add(rule.type);
  if (rule.kind !== 'statement' && rule.kind !== 'expression') throw new Error(`${where()} has an invalid kind`);
  const order = rule.order ?? 0;
  if (typeof order !== 'number' || !Number.isInteger(order) || order < 0 || order > 99) throw new Error(`${where()} has an invalid order`);
  const fault = template_fault(rule.template);
  if (fault !== null) throw new Error(`${where()}.template ${fault}`);
  return {
    type: rule.type,
    kind: rule.kind,
    order,
    template: rule.template as string,
    includes: check_entries(rule.includes, where, 'includes'),
    declarations: check_entries(rule.declarations, where, 'declarations'),
    setup: check_entries(rule.setup, where, 'setup'),
  };
}

/** The rules of a "zarn-generator" document. */
export function parse_generator_document(text: string): GeneratorRule[] {
  const root = strict_json(text, 'zarn-generator');
  if (typeof root !== 'object' || root === null || Array.isArray(root)) throw new Error('zarn-generator root must be an object');
  const document = root as Record<string, unknown>;
  unsupported(document, k_root_members, () => 'zarn-generator root');
  if (document.schema !== 'zarn-generator' || document.version !== 1) throw new Error('Unsupported zarn-generator schema or version');
  if (!Array.isArray(document.rules) || document.rules.length < 1 || document.rules.length > 128) {
    throw new Error('zarn-generator rules must be a non-empty bounded array');
  }
  const seen = new Set<string>();
  const rules: GeneratorRule[] = [];
  let length = 0;
  for (let index = 0; index < document.rules.length; index += 1) {
    const rule = parse_rule(document.rules[index], index, seen);
    length += rule.template.length + entries_length(rule.includes) + entries_length(rule.declarations) + entries_length(rule.setup);
    rules.push(rule);
  }
  // Templates of at most a third of the limit in characters are within it in UTF-8.
  if (length * 3 > k_aggregate_limit && templates_exceed(rules)) throw new Error('zarn-generator templates exceed the 384 KiB aggregate limit');
  return rules;
}

/** Reads what a placeholder names from the block being generated. */
export type PlaceholderSource = (kind: Exclude<PlaceholderKind, 'field_json'>, name: string) => string;

const k_placeholder_limit = 64 * 1024;

/** The per-call output budget of one rule: every rendered text draws from it. */
export class RenderBudget {
  private remaining = 128 * 1024;

  render(template: string, source: PlaceholderSource): string {
    const rendered = template.replace(/\{\{(field|field_json|value|statement):([A-Za-z0-9_]+)\}\}/g, (_, kind: PlaceholderKind, name: string) => {
      const raw = source(kind === 'field_json' ? 'field' : kind, name);
      const text = kind === 'field_json' ? JSON.stringify(raw) : kind === 'value' ? raw.trim() || '0' : raw;
      if (utf8_size(text) > k_placeholder_limit) throw new Error(`zarn-generator placeholder ${kind}:${name} exceeds the 64 KiB limit`);
      return text;
    });
    const size = utf8_size(rendered);
    if (size > k_placeholder_limit || size > this.remaining) throw new Error('zarn-generator rendered output exceeds its bounded invocation budget');
    this.remaining -= size;
    return rendered;
  }
}
