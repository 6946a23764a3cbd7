// Package block definitions made fit for the editor: dropdown and number fields become value inputs
// holding a shadow block (so other blocks can plug in), field types the editor lacks become ones it
// has, and who may own a block type two packages both define.

import type { BlockDefinition } from './declarative_data';

/** How a field turned into a value input keeps its value: in the shadow block's one field. */
export interface ShadowField {
  mode: 'dropdown' | 'number';
  shadowType: string;
  shadowField: 'VALUE' | 'NUM';
  defaultValue: string;
}

export interface VariableField {
  defaultType: string | null;
  types: string[] | null;
}

/** Options computed each time the dropdown opens (a board's pins). */
export type LiveOptions = () => [string, string][];

export interface NormaliseContext {
  colour: string;
  isProtected(type: string): boolean;
  /** Whether the editor has a field type of that (lower-case) name. */
  knowsField(type: string): boolean;
  hasColourField: boolean;
  /** The live option list a placeholder text names (a board's pins); null for any other text. */
  liveOptions?(placeholder: string): LiveOptions | null;
}

export interface NormalisedDefinitions {
  /** The kept definitions, then the shadow types they created. */
  definitions: BlockDefinition[];
  shadowFields: Map<string, Map<string, ShadowField>>;
  variableFields: Map<string, Map<string, VariableField>>;
  shadowModes: Map<string, 'dropdown' | 'number'>;
}

export const k_shadow_prefixes = ['zarn_shadow_dropdown_', 'zarn_shadow_number_'];

export function is_shadow_type(type: string): boolean {
  return shadow_value_field(type) !== null;
}

/** The field a package's shadow block holds its value in; null for other blocks. */
export function shadow_value_field(type: string): 'VALUE' | 'NUM' | null {
  return type.startsWith(k_shadow_prefixes[0]) ? 'VALUE' : type.startsWith(k_shadow_prefixes[1]) ? 'NUM' : null;
}

/** A name part for generated type names: ASCII word characters only, at most 80. */
export function clean_name(text: string): string {
  if (text.length <= 80 && /^[A-Za-z0-9](?:[A-Za-z0-9_]*[A-Za-z0-9])?$/.test(text)) return text;
  const cleaned = text
    .replace(/[^A-Za-z0-9_]+/g, '_')
    .replace(/^_+|_+$/g, '')
    .slice(0, 80);
  return cleaned === '' ? 'x' : cleaned;
}

const k_crgb: Record<string, string> = {
  'CRGB::WHITE': '#ffffff',
  'CRGB::BLACK': '#000000',
  'CRGB::RED': '#ff0000',
  'CRGB::GREEN': '#00ff00',
  'CRGB::BLUE': '#0000ff',
  'CRGB::YELLOW': '#ffff00',
  'CRGB::CYAN': '#00ffff',
  'CRGB::MAGENTA': '#ff00ff',
};

/** A colour value: "#" and six hex digits, a known CRGB name, else white. */
export function normalise_colour(value: unknown): string {
  const text = typeof value === 'string' ? value.trim() : '';
  if (/^#[0-9a-fA-F]{6}$/.test(text)) return text;
  return k_crgb[text.toUpperCase()] ?? '#ffffff';
}

/** A colour the definition may keep: not empty and not a bare hue number. */
export function usable_colour(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  const text = value.trim();
  if (text === '') return false;
  // Most colours start with "#" and never reach the pattern.
  return !(text[0] >= '0' && text[0] <= '9' && /^\d+(\.\d+)?$/.test(text));
}

const k_bus_options: Record<string, string[]> = {
  '${board.i2c}': ['Wire', 'Wire1', 'Wire2'],
  '${board.spi}': ['SPI', 'SPI1', 'SPI2'],
  '${board.serial}': ['Serial', 'Serial1', 'Serial2'],
};

/** Dropdown options as pairs of texts; a live list stays live. */
export function normalise_options(options: unknown): [string, string][] | LiveOptions {
  if (typeof options === 'function') return options as LiveOptions;
  if (typeof options === 'string') {
    const bus = k_bus_options[options.trim()];
    return bus ? bus.map((name) => [name, name]) : [[`[compat: ${options}]`, '']];
  }
  if (!Array.isArray(options)) return [];
  return options.map((option): [string, string] => {
    if (Array.isArray(option)) return [String(option[0] ?? ''), String(option[1] ?? option[0] ?? '')];
    if (option && typeof option === 'object') {
      const record = option as Record<string, unknown>;
      const label = String(record.label ?? record.text ?? record.value ?? '');
      return [label, String(record.value ?? label)];
    }
    return [String(option), String(option)];
  });
}

function text_of(arg: Record<string, unknown>, ...keys: string[]): string {
  for (const key of keys) if (arg[key] !== undefined && arg[key] !== null) return String(arg[key]);
  return '';
}

const k_kept_fields = new Set([
  'field_input',
  'field_checkbox',
  'field_label',
  'field_label_serializable',
  'field_angle',
  'field_multilineinput',
  'field_grid_dropdown',
]);

interface Conversion {
  arg: Record<string, unknown>;
  shadow?: { field: string; mode: 'dropdown' | 'number'; definition: BlockDefinition; defaultValue: string };
  variable?: VariableField;
  inline?: boolean;
}

function convert_arg(type: string, arg: Record<string, unknown>, list: string, index: number, colour: string, context: NormaliseContext): Conversion {
  const kind = typeof arg.type === 'string' ? arg.type.trim().toLowerCase() : '';
  // The fallback names are only spelled out for an argument without a name of its own.
  const given = typeof arg.name === 'string' && arg.name !== '' ? arg.name : null;
  if (kind === 'inputsinline') return { arg: { type: 'input_dummy', name: given ?? `INLINE_${list}_${index}` }, inline: true };
  if (kind === 'field_dropdown') {
    const name = given ?? `VALUE_${list}_${index}`;
    const live = typeof arg.options === 'string' ? (context.liveOptions?.(arg.options.trim()) ?? null) : null;
    const options = live ?? normalise_options(arg.options);
    const first = (typeof options === 'function' ? options() : options)[0];
    const shadowType = `zarn_shadow_dropdown_${clean_name(type)}_${clean_name(name)}`;
    const input: Record<string, unknown> = { type: 'input_value', name };
    if (arg.check !== undefined) input.check = arg.check;
    return {
      arg: input,
      shadow: {
        field: name,
        mode: 'dropdown',
        defaultValue: arg.value !== undefined ? String(arg.value) : (first?.[1] ?? ''),
        definition: { type: shadowType, message0: '%1', args0: [{ type: 'field_dropdown', name: 'VALUE', options }], output: null, colour },
      },
    };
  }
  if (kind === 'field_number') {
    const name = given ?? `NUM_${list}_${index}`;
    const shadowType = `zarn_shadow_number_${clean_name(type)}_${clean_name(name)}`;
    const value = arg.value !== undefined ? String(arg.value) : '0';
    return {
      arg: { type: 'input_value', name, check: 'Number' },
      shadow: {
        field: name,
        mode: 'number',
        defaultValue: value,
        definition: { type: shadowType, message0: '%1', args0: [{ type: 'field_number', name: 'NUM', value: Number(value) || 0 }], output: 'Number', colour },
      },
    };
  }
  // Inputs pass as they are; fields other than dropdowns and numbers are converted apart, so that code
  // is only compiled for a package that has them.
  if (!kind.startsWith('field') && !(kind.includes('image') && kind.includes('preview'))) return { arg };
  return convert_field(kind, arg, given, context);
}

function convert_field(kind: string, arg: Record<string, unknown>, given: string | null, context: NormaliseContext): Conversion {
  if (kind === 'field_variable') {
    const converted: Record<string, unknown> = { ...arg, name: given ?? 'VAR' };
    const types = Array.isArray(arg.variableTypes) ? arg.variableTypes.map((item) => String(item).trim()).filter(Boolean) : [];
    if (types.length > 0) converted.variableTypes = types;
    else delete converted.variableTypes;
    const defaultType = text_of(arg, 'defaultType', 'variabletype').trim();
    delete converted.variabletype;
    if (defaultType !== '') converted.defaultType = defaultType;
    else delete converted.defaultType;
    return { arg: converted, variable: { defaultType: defaultType || types[0] || null, types: types.length > 0 ? types : null } };
  }
  if (k_kept_fields.has(kind)) return { arg };
  if (kind.startsWith('field') && (kind.includes('colour') || kind.includes('color'))) {
    const value = normalise_colour(arg.colour ?? arg.color ?? arg.value);
    const name = given ?? 'COLOR';
    return { arg: context.hasColourField ? { type: 'field_colour', name, colour: value } : { type: 'field_input', name, text: value } };
  }
  if (kind === 'field_image_preview' || (kind.includes('image') && kind.includes('preview'))) {
    return { arg: { ...arg, type: 'field_image_preview', name: given ?? 'IMAGE_PREVIEW' } };
  }
  if (kind === 'field_multilinetext') return { arg: { type: 'field_multilineinput', name: given ?? 'TEXT', text: text_of(arg, 'text', 'value') } };
  if (kind.startsWith('field') && context.knowsField(kind)) return { arg };
  if (kind.startsWith('field') && (kind.includes('image') || kind.includes('bitmap'))) {
    return { arg: { type: 'field_label_serializable', name: given ?? 'IMAGE', text: text_of(arg, 'alt', 'text') || '[image]' } };
  }
  if (kind.startsWith('field')) return { arg: { type: 'field_input', name: given ?? 'VALUE', text: text_of(arg, 'text', 'value') } };
  return { arg };
}

/**
 * A definition's own members in a new object. Copied by assignment, which the engine does many times
 * faster than a spread it then has to extend; a "__proto__" member would set the prototype that way.
 */
function copy_definition(original: BlockDefinition): BlockDefinition {
  return Object.hasOwn(original, '__proto__') ? { ...original } : Object.assign({}, original);
}

/** The definitions a package may register, with the shadow types and field maps they bring. */
export function normalise_definitions(definitions: readonly BlockDefinition[], context: NormaliseContext): NormalisedDefinitions {
  const result: NormalisedDefinitions = { definitions: [], shadowFields: new Map(), variableFields: new Map(), shadowModes: new Map() };
  const shadows: BlockDefinition[] = [];
  // Loops by index: most packages load while the engine still interprets this code, where an iterator
  // costs far more.
  for (let position = 0; position < definitions.length; position += 1) {
    const original = definitions[position];
    if (context.isProtected(original.type)) continue;
    const styled = 'style' in original || 'styleName' in original;
    const definition = copy_definition(original);
    if (!styled) definition.colour = context.colour;
    if (typeof definition.extensions === 'string') definition.extensions = [definition.extensions];
    const shadowColour = usable_colour(definition.colour) ? definition.colour : '#999999';
    let shadowFields: Map<string, ShadowField> | undefined;
    let variableFields: Map<string, VariableField> | undefined;
    const members = Object.keys(original);
    for (let member = 0; member < members.length; member += 1) {
      const list = members[member];
      const args = original[list];
      if (!list.startsWith('args') || !Array.isArray(args) || !/^args\d+$/.test(list)) continue;
      const converted_args: unknown[] = [];
      for (let index = 0; index < args.length; index += 1) {
        const arg: unknown = args[index];
        if (!arg || typeof arg !== 'object') {
          converted_args.push(arg);
          continue;
        }
        const converted = convert_arg(definition.type, arg as Record<string, unknown>, list, index, shadowColour, context);
        if (converted.inline) definition.inputsInline = true;
        if (converted.shadow) {
          const { field, mode, definition: shadow, defaultValue } = converted.shadow;
          (shadowFields ??= new Map()).set(field, { mode, shadowType: shadow.type, shadowField: mode === 'dropdown' ? 'VALUE' : 'NUM', defaultValue });
          result.shadowModes.set(shadow.type, mode);
          shadows.push(shadow);
        }
        if (converted.variable) (variableFields ??= new Map()).set(String(converted.arg.name).toUpperCase(), converted.variable);
        converted_args.push(converted.arg);
      }
      definition[list] = converted_args;
    }
    if (shadowFields) result.shadowFields.set(definition.type, shadowFields);
    if (variableFields) result.variableFields.set(definition.type, variableFields);
    result.definitions.push(definition);
  }
  result.definitions.push(...shadows);
  return result;
}

/** Lower is preferred: core packages and compatibility or demo packages give way to plain ones. */
export function priority_score(id: string): number {
  const lower = id.toLowerCase();
  let score = 100;
  if (lower.includes('lib-core-') || lower.includes('-core-') || lower.endsWith('-core')) score += 100;
  if (lower.includes('compat') || lower.includes('legacy')) score += 40;
  if (['demo', 'example', 'test'].some((word) => lower.includes(word))) score += 20;
  return score;
}

/** Whether `candidate` may take a block type `owner` has: the same package in a new folder, else the better score. */
export function may_take_ownership(candidate: string, owner: string | undefined): boolean {
  if (owner === undefined || owner === candidate) return true;
  if (candidate.startsWith('lib_') && owner.startsWith('lib_') && candidate.split('_').at(-1) === owner.split('_').at(-1)) return true;
  const [mine, theirs] = [priority_score(candidate), priority_score(owner)];
  return mine !== theirs ? mine < theirs : candidate < owner;
}
