// A package's toolbox as the XML of the "Extensions" category: JSON toolboxes converted, hue numbers
// turned into colours, block names and fields of older packages brought to today's blocks, and the
// shadow blocks of fields that became value inputs filled in.

import type { ShadowField, VariableField } from './definition_normalise';
import { normalise_colour, usable_colour } from './definition_normalise';
import { check_declarative_json, strict_json } from './declarative_data';

export interface ToolboxContext {
  /** The package's colour; null leaves category colours as they are. */
  colour: string | null;
  shadowFields: ReadonlyMap<string, ReadonlyMap<string, ShadowField>>;
  variableFields: ReadonlyMap<string, ReadonlyMap<string, VariableField>>;
}

/** A toolbox JSON text, checked like all declarative data. */
export function parse_toolbox_json(text: string): unknown {
  const parsed = strict_json(text, 'toolbox');
  if (typeof parsed !== 'object' || parsed === null) throw new Error('toolbox root must be an object or array');
  check_declarative_json(text, parsed, 'toolbox', 'toolbox');
  return parsed;
}

/** The colour of a hue number, as the editor's palette shows that range. */
export function hue_colour(hue: number): string | null {
  if (hue > 360) return null;
  if (hue >= 320 || hue < 20) return '#C026D3';
  if (hue < 70) return '#F59E0B';
  if (hue < 100) return '#65A30D';
  if (hue < 160) return '#22C55E';
  if (hue < 200) return '#14B8A6';
  if (hue < 250) return '#2563EB';
  return '#7C3AED';
}

const is_hue = (value: unknown): boolean => typeof value === 'number' || (typeof value === 'string' && /^\s*\d+\s*$/.test(value));

export function escape_xml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&apos;');
}

function unescape_xml(text: string): string {
  return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
}

const k_legacy_types: Record<string, string> = {
  arduino_setup: 'controls_setup_custom',
  base_setup: 'controls_setup_custom',
  arduino_loop: 'controls_loop_custom',
  base_loop: 'controls_loop_custom',
  serial_begin: 'serial_setup',
  serial_println: 'serial_print',
  text_char: 'text_char_literal_custom',
};

/** Today's name of a block type older packages use. */
export function current_block_type(type: string): string {
  return k_legacy_types[type] ?? type;
}

function field_text(block: string, name: string, value: unknown, context: ToolboxContext): string {
  const variable = context.variableFields.get(block)?.get(name.toUpperCase());
  let text = typeof value === 'object' && value !== null ? String((value as Record<string, unknown>).name ?? '') : String(value ?? '');
  if (/COLOU?R/i.test(name) || block === 'tft_preset_color') text = normalise_colour(text);
  let attributes = '';
  if (variable) {
    const given = typeof value === 'object' && value !== null ? (value as Record<string, unknown>).type : undefined;
    const type = typeof given === 'string' && given !== '' ? given : (variable.defaultType ?? variable.types?.[0] ?? '');
    attributes += ` variabletype="${escape_xml(type)}"`;
    const id = typeof value === 'object' && value !== null ? (value as Record<string, unknown>).id : undefined;
    if (typeof id === 'string') attributes += ` id="${escape_xml(id)}"`;
  }
  return `<field name="${escape_xml(name)}"${attributes}>${escape_xml(text)}</field>`;
}

function shadow_value(name: string, shadow: ShadowField, value: string): string[] {
  return [
    `<value name="${escape_xml(name)}">`,
    `  <shadow type="${escape_xml(shadow.shadowType)}">`,
    `    <field name="${shadow.shadowField}">${escape_xml(value)}</field>`,
    '  </shadow>',
    '</value>',
  ];
}

const indent = (lines: string[]) => lines.map((line) => `  ${line}`);

function block_lines(tag: 'block' | 'shadow', entry: Record<string, unknown>, context: ToolboxContext): string[] {
  const type = current_block_type(String(entry.type ?? ''));
  const fields = (typeof entry.fields === 'object' && entry.fields !== null ? entry.fields : {}) as Record<string, unknown>;
  const shadows = context.shadowFields.get(type) ?? new Map<string, ShadowField>();
  const body: string[] = [];
  for (const [name, shadow] of shadows) body.push(...shadow_value(name, shadow, fields[name] !== undefined ? String(fields[name]) : shadow.defaultValue));
  const inputs = (typeof entry.inputs === 'object' && entry.inputs !== null ? entry.inputs : {}) as Record<string, Record<string, unknown>>;
  for (const [name, input] of Object.entries(inputs)) {
    const inner: string[] = [];
    for (const kind of ['shadow', 'block'] as const) {
      if (typeof input?.[kind] === 'object' && input[kind] !== null) inner.push(...block_lines(kind, input[kind] as Record<string, unknown>, context));
    }
    body.push(`<value name="${escape_xml(name)}">`, ...indent(inner), '</value>');
  }
  for (const [name, value] of Object.entries(fields)) if (!shadows.has(name)) body.push(field_text(type, name, value, context));
  return [`<${tag} type="${escape_xml(type)}">`, ...indent(body), `</${tag}>`];
}

function category_colour(entry: Record<string, unknown>, context: ToolboxContext): string {
  const own = entry.colour ?? entry.color;
  const colour = (own === undefined || is_hue(own)) && context.colour ? context.colour : own === undefined ? '#64748B' : String(own);
  return is_hue(colour) ? (hue_colour(Number(colour)) ?? String(colour).trim()) : colour;
}

function item_lines(item: unknown, context: ToolboxContext): string[] {
  if (Array.isArray(item)) return item.flatMap((inner) => item_lines(inner, context));
  if (typeof item !== 'object' || item === null) return [];
  const entry = item as Record<string, unknown>;
  const kind = String(entry.kind ?? '').toLowerCase();
  const contents = Array.isArray(entry.contents) ? entry.contents : [];
  if (kind === 'category') {
    const name = escape_xml(String(entry.name ?? 'Extension'));
    return [`<category name="${name}" colour="${escape_xml(category_colour(entry, context))}">`, ...indent(item_lines(contents, context)), '</category>'];
  }
  if (kind === 'block') return block_lines('block', entry, context);
  if (kind === 'link' || kind === 'label') {
    const text = kind === 'label' ? entry.text : (entry.text ?? entry.name ?? entry.label ?? entry.url ?? 'link');
    return [`<label text="${escape_xml(String(text ?? ''))}"></label>`];
  }
  if (kind === 'sep') return ['<sep></sep>'];
  // A whole toolbox ("categoryToolbox", "flyoutToolbox") gives its contents.
  return item_lines(contents, context);
}

/** The category XML of a JSON toolbox. */
export function toolbox_json_to_xml(value: unknown, context: ToolboxContext): string {
  const lines = item_lines(value, context);
  return lines.length > 0 ? `${lines.join('\n')}\n` : '';
}

/** Categories without a usable colour take the package's; hue numbers become palette colours. */
export function recolour_xml(text: string, colour: string | null): string {
  let result = text;
  if (colour) {
    result = result.replace(/<category\b[^>]*>/gi, (tag) => {
      const own = /\scolou?r="([^"]*)"/i.exec(tag)?.[1];
      if (own !== undefined && usable_colour(own)) return tag;
      return tag.replace(/\s+colou?r="[^"]*"/gi, '').replace(/^<category/i, `<category colour="${escape_xml(colour)}"`);
    });
  }
  return result.replace(/(\scolour=")\s*(\d+)\s*"/gi, (whole, head: string, hue: string) => {
    const mapped = hue_colour(Number(hue));
    return mapped ? `${head}${mapped}"` : whole;
  });
}

interface Element {
  type: string;
  start: number;
  end: number;
}

/** The block elements of an XML text with their extents, paired by their tags. */
function block_elements(text: string): Element[] {
  const elements: Element[] = [];
  const open: { type: string; start: number }[] = [];
  for (const match of text.matchAll(/<block\b([^>]*?)(\/?)>|<\/block\s*>/gi)) {
    const index = match.index;
    if (match[0].startsWith('</')) {
      const top = open.pop();
      if (top) elements.push({ ...top, end: index + match[0].length });
    } else {
      const type = /\btype\s*=\s*"([^"]*)"/i.exec(match[1])?.[1] ?? '';
      if (match[2] === '/') elements.push({ type, start: index, end: index + match[0].length });
      else open.push({ type, start: index });
    }
  }
  return elements.sort((a, b) => a.start - b.start);
}

/** Rewrites an element's own content; the blocks nested in it are out of reach. */
function own_content(element: string, rewrite: (own: string) => string): string {
  const nested = block_elements(element).filter((inner) => inner.start > 0);
  const outer = nested.filter((inner) => !nested.some((other) => other !== inner && other.start < inner.start && other.end >= inner.end));
  const kept: string[] = [];
  let masked = '';
  let at = 0;
  for (const inner of outer) {
    masked += `${element.slice(at, inner.start)}\u0000${kept.length}\u0000`;
    kept.push(element.slice(inner.start, inner.end));
    at = inner.end;
  }
  masked += element.slice(at);
  return rewrite(masked).replace(/\u0000(\d+)\u0000/g, (_, index: string) => kept[Number(index)]);
}

/** Rewrites every element of the given types, nested ones before those holding them. */
export function rewrite_block_elements(text: string, types: ReadonlySet<string>, rewrite: (element: string, type: string) => string): string {
  const elements = block_elements(text).filter((element) => types.has(element.type));
  let result = text;
  const done: { start: number; delta: number }[] = [];
  for (const element of elements.reverse()) {
    const end = element.end + done.filter((inner) => inner.start > element.start && inner.start < element.end).reduce((sum, inner) => sum + inner.delta, 0);
    const before = result.slice(element.start, end);
    const after = rewrite(before, element.type);
    result = result.slice(0, element.start) + after + result.slice(end);
    done.push({ start: element.start, delta: after.length - before.length });
  }
  return result;
}

const rename_value = (own: string, names: string, to: string) => own.replace(new RegExp(`(<value\\s+name=")(?:${names})(")`, 'g'), `$1${to}$2`);
const drop_field = (own: string, name: string) => own.replace(new RegExp(`<field\\s+name="${name}"[^>]*>[^<]*</field>|<field\\s+name="${name}"[^>]*/>`, 'g'), '');

function delay_units(unit: string): string {
  const lower = unit.trim().toLowerCase();
  if (['ms', 'millis', 'delay'].includes(lower)) return 'delay';
  if (['us', 'micros', 'microseconds', 'delaymicroseconds'].includes(lower)) return 'delayMicroseconds';
  return unit;
}

const k_rewrites: Record<string, (own: string) => string> = {
  serial_print: (own) =>
    rename_value(
      drop_field(own, 'serial_select').replace(/<field\s+name="new_line"([^>]*)>([^<]*)<\/field>/g, (_, attributes: string, value: string) => {
        const mapped = value === 'println' ? 'TRUE' : value === 'print' ? 'FALSE' : value;
        return `<field name="NEWLINE"${attributes}>${mapped}</field>`;
      }),
      'CONTENT|VALUE|TEXT',
      'MSG',
    ),
  serial_setup: (own) => rename_value(drop_field(own, 'serial_select'), 'CONTENT|VALUE|baud_rate', 'BAUD'),
  controls_delay: (own) => {
    const units = own.replace(/(<field\s+name="UNIT"[^>]*>)([^<]*)(<\/field>)/g, (_, open: string, unit: string, close: string) => `${open}${delay_units(unit)}${close}`);
    if (/<value\s+name="DELAY_TIME"/.test(units)) return units;
    return units.replace(
      /<field\s+name="(?:DELAY_TIME|TIME)"[^>]*>([^<]*)<\/field>/,
      (_, value: string) => `<value name="DELAY_TIME"><shadow type="math_number"><field name="NUM">${value}</field></shadow></value>`,
    );
  },
  text_join: (own) => own.replace(/(<value\s+name=")([A-Z])(")/g, (_, head: string, letter: string, tail: string) => `${head}ADD${letter.charCodeAt(0) - 65}${tail}`),
  text: (own) => own.replace(/(<field\s+name=")MSG(")/g, '$1TEXT$2'),
};

/** Brings the toolbox of an older package to today's block types, fields and inputs. */
export function rewrite_legacy_xml(text: string): string {
  let result = text.replace(/(<block\b[^>]*?\btype\s*=\s*")([^"]*)(")/gi, (_, head: string, type: string, tail: string) => `${head}${current_block_type(type)}${tail}`);
  for (const [type, rewrite] of Object.entries(k_rewrites)) {
    result = rewrite_block_elements(result, new Set([type]), (element) => own_content(element, rewrite));
  }
  return result.replace(/<link\b[^>]*\/>|<link\b[^>]*>[\s\S]*?<\/link\s*>/gi, '');
}

/**
 * Package blocks named in an XML toolbox get the shadows of their fields that became value inputs;
 * a field the toolbox still sets gives its shadow's value.
 */
export function add_toolbox_shadows(text: string, shadowFields: ReadonlyMap<string, ReadonlyMap<string, ShadowField>>): string {
  return rewrite_block_elements(text, new Set(shadowFields.keys()), (element, type) =>
    own_content(element, (own) => {
      let body = own.replace(/^<block\b([^>]*?)\s*\/>$/i, '<block$1></block>');
      const values: string[] = [];
      for (const [name, shadow] of shadowFields.get(type)!) {
        if (new RegExp(`<value\\s+name="${name}"`).test(body)) continue;
        const field = new RegExp(`<field\\s+name="${name}"[^>]*>([^<]*)</field>`).exec(body);
        if (field) body = body.replace(field[0], '');
        values.push(shadow_value(name, shadow, field ? unescape_xml(field[1]) : shadow.defaultValue).map((line) => line.trim()).join(''));
      }
      return body.replace(/^<block\b[^>]*>/i, (open) => open + values.join(''));
    }),
  );
}

/**
 * Every category of a package's toolbox names the package, so the catalogue can tell whose blocks it
 * lists; a name the package wrote itself gives way, so one package cannot pass as another.
 */
export function tag_toolbox_library(text: string, packageId: string): string {
  return text.replace(/<category\b[^>]*>/gi, (tag) =>
    tag.replace(/\sdata-library-id\s*=\s*(?:"[^"]*"|'[^']*')/gi, '').replace(/^<category/i, `<category data-library-id="${escape_xml(packageId)}"`),
  );
}

/** The block types an XML toolbox names (blocks, not shadows). */
export function toolbox_block_types(text: string): string[] {
  return [...new Set([...text.matchAll(/<block\b[^>]*?\btype\s*=\s*"([^"]*)"/gi)].map((match) => match[1]))];
}

/** Each block type of an XML toolbox with the colour of its nearest category (null where none is usable). */
export function toolbox_block_colours(text: string): Map<string, string | null> {
  const colours = new Map<string, string | null>();
  const categories: (string | null)[] = [];
  for (const match of text.matchAll(/<(\/?)(category|block)\b([^>]*?)(\/?)>/gi)) {
    const [, closing, tag, attributes, selfClosing] = match;
    if (tag.toLowerCase() === 'category') {
      if (closing) categories.pop();
      else if (!selfClosing) {
        const colour = /\scolou?r="([^"]*)"/i.exec(attributes)?.[1];
        categories.push(colour !== undefined && usable_colour(colour) ? colour : null);
      }
    } else if (!closing) {
      const type = /\btype\s*=\s*"([^"]*)"/i.exec(attributes)?.[1];
      if (type && !colours.has(type)) colours.set(type, categories.at(-1) ?? null);
    }
  }
  return colours;
}
