// Structured records in the lines a board prints: JSON, key=value pairs, CSV rows (with a header line
// naming the columns), labelled numbers and plain rows of numbers. Each value belongs to a field: a
// generated one (by position) or a source one (named by the board).

export const k_max_series = 8;
export const k_max_label = 48;
const k_max_line = 2048;

export type FieldIdentity = { kind: 'generated'; ordinal: number } | { kind: 'source'; label: string };
export type RecordFormat = 'json' | 'key-value' | 'csv' | 'numbers';

export interface PlotRecord {
  timestamp: number;
  values: Map<string, number>;
  fields: Map<string, FieldIdentity>;
  format: RecordFormat;
  /** Values of the line past the first 8, which are not plotted. */
  leftOut: number;
  sequence?: number;
}

const k_generated_prefix = 'serial.generated.';
const k_source_prefix = 'serial.source.';

export function generated_field(ordinal: number): FieldIdentity {
  return { kind: 'generated', ordinal };
}

/** A board's label, trimmed and cut to 48 characters. */
export function source_field(label: string): FieldIdentity {
  return { kind: 'source', label: Array.from(label.trim()).slice(0, k_max_label).join('') };
}

export function field_id(field: FieldIdentity): string {
  if (field.kind === 'generated') return `${k_generated_prefix}${field.ordinal}`;
  return k_source_prefix + Array.from(field.label, (character) => character.codePointAt(0)!.toString(16)).join('-');
}

export function field_label(field: FieldIdentity, english: boolean): string {
  return field.kind === 'generated' ? `${english ? 'Data' : '数据'} ${field.ordinal}` : field.label;
}

/** A field id, a generated field's label ("数据 3") or any other label, read back into the field. */
export function read_field(text: string): FieldIdentity {
  if (text.startsWith(k_generated_prefix)) {
    const ordinal = Number(text.slice(k_generated_prefix.length));
    if (Number.isSafeInteger(ordinal) && ordinal > 0) return generated_field(ordinal);
  }
  if (text.startsWith(k_source_prefix)) {
    const points = text.slice(k_source_prefix.length).split('-');
    if (points.length > 0 && points.every((point) => /^[0-9a-f]{1,6}$/.test(point) && Number.parseInt(point, 16) <= 0x10ffff)) {
      return source_field(String.fromCodePoint(...points.map((point) => Number.parseInt(point, 16))));
    }
  }
  const numbered = /^数据 (\d+)$/.exec(text);
  if (numbered && Number(numbered[1]) > 0) return generated_field(Number(numbered[1]));
  return source_field(text);
}

const k_number = String.raw`[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?`;
const k_number_only = new RegExp(`^${k_number}$`);
const k_name = String.raw`[\p{L}_][\p{L}\p{N}_.\-/]*`;
const k_pair = new RegExp(`(${k_name})\\s*[=:]\\s*(${k_number})`, 'uy');
const k_pair_gap = /[\s,;|]+/y;
const k_labelled = new RegExp(`^(${k_name})\\s+(${k_number})$`, 'u');
const k_chinese_labelled = new RegExp(`^(\\p{Script=Han}+)(${k_number})$`, 'u');

function read_number(text: string): number | null {
  const trimmed = text.trim();
  if (!k_number_only.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

/**
 * Collects the first 8 values of a line and counts the rest; a second value of one id gets the label
 * followed by " 2", " 3", …
 */
class ValueCollector {
  readonly values = new Map<string, number>();
  readonly fields = new Map<string, FieldIdentity>();
  left_out = 0;

  get full(): boolean {
    return this.values.size >= k_max_series;
  }

  add(field: FieldIdentity, value: number): void {
    if (!Number.isFinite(value)) return;
    if (this.full) {
      this.left_out += 1;
      return;
    }
    let unique = field;
    for (let copy = 2; this.values.has(field_id(unique)); copy += 1) {
      unique = field.kind === 'generated' ? source_field(`${field_label(field, false)} ${copy}`) : source_field(`${field.label} ${copy}`);
    }
    this.values.set(field_id(unique), value);
    this.fields.set(field_id(unique), unique);
  }

  record(timestamp: number, format: RecordFormat): PlotRecord | null {
    return this.values.size === 0 ? null : { timestamp, values: this.values, fields: this.fields, format, leftOut: this.left_out };
  }
}

function walk_json(value: unknown, label: string, into: ValueCollector): void {
  if (typeof value === 'number') {
    into.add(label === '' ? generated_field(1) : source_field(label), value);
  } else if (Array.isArray(value)) {
    value.forEach((element, index) => walk_json(element, label === '' ? String(index + 1) : `${label}.${index + 1}`, into));
  } else if (typeof value === 'object' && value !== null) {
    for (const [key, member] of Object.entries(value)) walk_json(member, label === '' ? key : `${label}.${key}`, into);
  }
}

function parse_json(line: string, into: ValueCollector): boolean {
  const opened = line[0];
  const closed = line[line.length - 1];
  if (!((opened === '{' && closed === '}') || (opened === '[' && closed === ']'))) return false;
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return false;
  }
  if (Array.isArray(value)) {
    value.forEach((element, index) => {
      if (typeof element === 'number') into.add(generated_field(index + 1), element);
      else walk_json(element, String(index + 1), into);
    });
  } else {
    walk_json(value, '', into);
  }
  return true;
}

function parse_key_values(line: string, into: ValueCollector): boolean {
  const pairs: [string, number][] = [];
  let at = 0;
  while (at < line.length) {
    if (pairs.length > 0) {
      k_pair_gap.lastIndex = at;
      if (!k_pair_gap.test(line)) return false;
      at = k_pair_gap.lastIndex;
      if (at === line.length) break;
    }
    k_pair.lastIndex = at;
    const match = k_pair.exec(line);
    if (!match) return false;
    const value = read_number(match[2]);
    if (value === null) return false;
    pairs.push([match[1], value]);
    at = k_pair.lastIndex;
  }
  if (pairs.length === 0) return false;
  pairs.forEach(([name, value]) => into.add(source_field(name), value));
  return true;
}

/** Splits one CSV line at `delimiter`, honouring quotes with doubled quotes inside. */
export function split_csv(line: string, delimiter: string): string[] {
  const cells: string[] = [];
  let cell = '';
  let quoted = false;
  for (let index = 0; index < line.length; index += 1) {
    const character = line[index];
    if (quoted) {
      if (character === '"' && line[index + 1] === '"') {
        cell += '"';
        index += 1;
      } else if (character === '"') {
        quoted = false;
      } else {
        cell += character;
      }
    } else if (character === '"') {
      quoted = true;
    } else if (character === delimiter) {
      cells.push(cell);
      cell = '';
    } else {
      cell += character;
    }
  }
  cells.push(cell);
  return cells;
}

/** What a CSV header line named, by column; null for columns that fall back to generated fields. */
export type CsvHeader = (FieldIdentity | null)[];

function parse_csv(line: string, header: { current: CsvHeader | null }, into: ValueCollector): boolean {
  const delimiter = line.includes(',') ? ',' : line.includes('\t') ? '\t' : line.includes(';') ? ';' : null;
  if (delimiter === null) return false;
  const all = split_csv(line, delimiter);
  const cells = all.slice(0, k_max_series);
  if (cells.length < 2) return false;
  const numbers = cells.map(read_number);
  if (numbers.every((value) => value === null)) {
    header.current = cells.map((cell) => {
      const cleaned = cell.replace(/["\r\n]/g, '').trim();
      return cleaned === '' ? null : source_field(cleaned);
    });
    return true;
  }
  if (numbers.some((value) => value === null)) return true;
  numbers.forEach((value, index) => into.add(header.current?.[index] ?? generated_field(index + 1), value!));
  into.left_out += all.length - cells.length;
  return true;
}

function parse_labelled(line: string, into: ValueCollector): boolean {
  const match = k_labelled.exec(line) ?? k_chinese_labelled.exec(line);
  const value = match ? read_number(match[2]) : null;
  if (!match || value === null) return false;
  into.add(source_field(match[1]), value);
  return true;
}

function parse_numbers(line: string, into: ValueCollector): boolean {
  const parts = line.split(/\s+/);
  const values = parts.map(read_number);
  if (values.some((value) => value === null)) return false;
  values.forEach((value, index) => into.add(generated_field(index + 1), value!));
  return true;
}

/**
 * The record of one line, or null. `header` holds the last CSV header line between calls: a header line
 * replaces it and is no record itself.
 */
export function parse_line(raw: string, timestamp: number, header: { current: CsvHeader | null }): PlotRecord | null {
  const line = raw.trim();
  if (line === '' || line.length > k_max_line) return null;
  const steps: [RecordFormat, (into: ValueCollector) => boolean][] = [
    ['json', (into) => parse_json(line, into)],
    ['key-value', (into) => parse_key_values(line, into)],
    ['csv', (into) => parse_csv(line, header, into)],
    ['key-value', (into) => parse_labelled(line, into)],
    ['numbers', (into) => parse_numbers(line, into)],
  ];
  for (const [format, parse] of steps) {
    const into = new ValueCollector();
    if (parse(into)) return into.record(timestamp, format);
  }
  return null;
}
