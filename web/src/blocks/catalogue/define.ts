// A compact way to write block definitions: a list of parts (labels, fields,
// inputs) becomes the library's JSON definition. Text before an input is
// shown on that input's row, as the library lays out JSON messages.

import type { DropdownTable } from './dropdowns';

export type Check = string | readonly string[] | null;

export type Part =
  | string
  | { kind: 'dropdown'; name: string; options: DropdownTable }
  | { kind: 'text'; name: string; text: string }
  | { kind: 'number'; name: string; value: number; min?: number; max?: number; precision?: number }
  | { kind: 'custom'; name: string; json: Record<string, unknown> }
  | { kind: 'value'; name: string; check: Check }
  | { kind: 'statement'; name: string }
  | { kind: 'row' };

export type Shape = 'value' | 'statement' | 'top' | 'sub_container' | 'sub_item';

export interface BlockSpec {
  type: string;
  shape: Shape;
  parts: Part[];
  output?: Check;
  colour?: string | number;
  style?: string;
  inline?: boolean;
  tooltip?: string;
  roundOutput?: boolean;
  extensions?: string[];
  mutator?: string;
}

export const NUMBER = 'Number';
export const PIN_OR_LEVEL: readonly string[] = ['Number', 'String'];
export const BOOLEAN_OR_NUMBER: readonly string[] = ['Boolean', 'Number'];

export function dropdown(name: string, options: DropdownTable): Part {
  return { kind: 'dropdown', name, options };
}
export function text(name: string, value: string): Part {
  return { kind: 'text', name, text: value };
}
export function number(name: string, value: number, min?: number, max?: number, precision?: number): Part {
  return { kind: 'number', name, value, min, max, precision };
}
export function value(name: string, check: Check = null): Part {
  return { kind: 'value', name, check };
}
export function statement(name: string): Part {
  return { kind: 'statement', name };
}
/** Ends a row of labels and fields. */
export const row: Part = { kind: 'row' };
/** A field registered under a custom type (see fields registered by the catalogue). */
export function custom(name: string, type: string, extra: Record<string, unknown> = {}): Part {
  return { kind: 'custom', name, json: { type, ...extra } };
}

function partJson(part: Exclude<Part, string>): Record<string, unknown> {
  switch (part.kind) {
    case 'dropdown':
      return { type: 'field_dropdown', name: part.name, options: part.options.map(([caption, v]) => [caption, v]) };
    case 'text':
      return { type: 'field_input', name: part.name, text: part.text };
    case 'number': {
      const json: Record<string, unknown> = { type: 'field_number', name: part.name, value: part.value };
      if (part.min !== undefined) json.min = part.min;
      if (part.max !== undefined) json.max = part.max;
      if (part.precision !== undefined) json.precision = part.precision;
      return json;
    }
    case 'custom':
      return { ...part.json, name: part.name };
    case 'value':
      return part.check === null ? { type: 'input_value', name: part.name } : { type: 'input_value', name: part.name, check: part.check };
    case 'statement':
      return { type: 'input_statement', name: part.name };
    case 'row':
      return { type: 'input_dummy' };
  }
}

/** The library's JSON form of a block spec. */
export function blockJson(spec: BlockSpec): Record<string, unknown> {
  const message: string[] = [];
  const args: Record<string, unknown>[] = [];
  for (const part of spec.parts) {
    if (typeof part === 'string') {
      message.push(part.replace(/%/g, '%%'));
    } else {
      args.push(partJson(part));
      message.push(`%${args.length}`);
    }
  }
  const json: Record<string, unknown> = { type: spec.type, message0: message.join(' '), args0: args, helpUrl: '' };
  if (spec.tooltip !== undefined) json.tooltip = spec.tooltip;
  if (spec.colour !== undefined) json.colour = spec.colour;
  if (spec.style !== undefined) json.style = spec.style;
  if (spec.inline !== undefined) json.inputsInline = spec.inline;
  if (spec.extensions) json.extensions = spec.extensions;
  if (spec.mutator) json.mutator = spec.mutator;
  switch (spec.shape) {
    case 'value':
      json.output = spec.output ?? null;
      if (spec.roundOutput) json.outputShape = 2;
      break;
    case 'statement':
    case 'sub_item':
      json.previousStatement = null;
      json.nextStatement = null;
      break;
    default:
      break;
  }
  if (spec.shape === 'sub_container' || spec.shape === 'sub_item') json.enableContextMenu = false;
  return json;
}

/** The first label text of a spec: what lists show for types without a display name. */
export function firstLabel(spec: BlockSpec): string | null {
  const label = spec.parts.find((part): part is string => typeof part === 'string');
  return label ?? null;
}
