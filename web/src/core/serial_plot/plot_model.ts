// The plotter's data: received text becomes records, records wait for the next plot tick, fields are
// confirmed before they get a series, and series keep a bounded history with their statistics.
import { payload_bytes } from '../serial_console/terminal_feed';
import { LineSplitter } from './line_splitter';
import { csv_field_name, type CsvTexts } from './csv_headers';
import { k_max_series, parse_line, type CsvHeader, type FieldIdentity, type PlotRecord } from './records';

export const k_series_colours = ['#0f9f94', '#ef4444', '#3b82f6', '#eab308', '#8b5cf6', '#f97316', '#ec4899', '#0891b2'];
export const k_tick_ms = 80;
export const k_records_per_tick = 300;
export const k_max_waiting_records = 2000;
/** A record older than this when a tick comes is dropped (counted): a plot that cannot keep up shows the newest data, not data ever further behind. */
export const k_max_wait_ms = 160;
export const k_kept_records = 10_000;
export const k_points_per_series = 1800;
export const k_visible_points = { min: 30, max: 1800, start: 300 } as const;

const k_confirm_hits = 3;
const k_confirm_window = 16;
const k_max_candidates = 32;

/** Source fields get a series once they appeared in 3 of 16 consecutive records; generated ones at once. */
export class FieldConfirmer {
  private readonly m_confirmed: string[] = [];
  private m_candidates = new Map<string, number[]>();
  private m_records = 0;

  get confirmed(): readonly string[] {
    return this.m_confirmed;
  }

  is_confirmed(id: string): boolean {
    return this.m_confirmed.includes(id);
  }

  /** Counts one record; returns the fields it confirmed. */
  observe(record: PlotRecord): string[] {
    this.m_records += 1;
    const now = this.m_records;
    const confirmed: string[] = [];
    for (const [id, field] of record.fields) {
      if (this.is_confirmed(id) || this.m_confirmed.length >= k_max_series) continue;
      if (field.kind === 'generated') {
        this.m_confirmed.push(id);
        confirmed.push(id);
        continue;
      }
      const seen = (this.m_candidates.get(id) ?? []).filter((index) => index > now - k_confirm_window);
      seen.push(now);
      this.m_candidates.delete(id);
      if (seen.length >= k_confirm_hits) {
        this.m_confirmed.push(id);
        confirmed.push(id);
      } else {
        this.m_candidates.set(id, seen);
      }
    }
    for (const [id, seen] of this.m_candidates) {
      if (seen[seen.length - 1] <= now - k_confirm_window) this.m_candidates.delete(id);
    }
    while (this.m_candidates.size > k_max_candidates) this.m_candidates.delete(this.m_candidates.keys().next().value!);
    return confirmed;
  }

  clear(): void {
    this.m_confirmed.length = 0;
    this.m_candidates.clear();
    this.m_records = 0;
  }
}

/**
 * Counts undecodable and control characters: many of them usually mean the board and the monitor use
 * different baud rates.
 */
export class GarbageDetector {
  private m_total = 0;
  private m_bad = 0;
  warning = false;

  /** Counts one chunk; true when the warning changed. */
  observe(text: string): boolean {
    const sample = text.length > 8192 ? text.slice(text.length - 8192) : text;
    for (const character of sample) {
      this.m_total += 1;
      const code = character.charCodeAt(0);
      if (character === '\ufffd' || ((code < 32 || code === 127) && code !== 9 && code !== 10 && code !== 13)) this.m_bad += 1;
      if (this.m_total > 4096) {
        this.m_total *= 0.55;
        this.m_bad *= 0.55;
      }
    }
    const ratio = this.m_total > 0 ? this.m_bad / this.m_total : 0;
    const before = this.warning;
    if (!this.warning && this.m_total >= 64 && this.m_bad >= 3 && ratio >= 0.025) this.warning = true;
    else if (this.warning && this.m_total >= 256 && ratio < 0.006) this.warning = false;
    return before !== this.warning;
  }

  clear(): void {
    this.m_total = 0;
    this.m_bad = 0;
    this.warning = false;
  }
}

/** Up to 7 significant digits; integers as such; exponent form below 0.001 and from 1,000,000. */
export function format_value(value: number): string {
  const magnitude = Math.abs(value);
  if (value !== 0 && (magnitude < 0.001 || magnitude >= 1_000_000)) return value.toExponential(3);
  if (Number.isInteger(value)) return String(value);
  return String(Number(value.toPrecision(7)));
}

export interface SeriesPoint {
  x: number;
  y: number;
}

/**
 * A series' newest points up to a bound, in typed arrays nothing watches: an append costs the same
 * however long the series is, and the chart gets fresh arrays of what it shows when it draws.
 */
export class PointRing {
  private readonly m_x: Float64Array;
  private readonly m_y: Float64Array;
  private m_start = 0;
  private m_length = 0;

  constructor(readonly capacity: number) {
    this.m_x = new Float64Array(capacity);
    this.m_y = new Float64Array(capacity);
  }

  get length(): number {
    return this.m_length;
  }

  push(x: number, y: number): void {
    const slot = (this.m_start + this.m_length) % this.capacity;
    this.m_x[slot] = x;
    this.m_y[slot] = y;
    if (this.m_length < this.capacity) this.m_length += 1;
    else this.m_start = (this.m_start + 1) % this.capacity;
  }

  /**
   * The points whose x lies within [min, max], and the nearest one outside on either side so that the
   * line reaches the chart's edges. The points' x must rise, as sequences do.
   */
  window(min: number, max: number): SeriesPoint[] {
    let low = 0;
    let high = this.m_length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.x_at(middle) < min) low = middle + 1;
      else high = middle;
    }
    const points: SeriesPoint[] = [];
    for (let index = Math.max(0, low - 1); index < this.m_length; index += 1) {
      const slot = (this.m_start + index) % this.capacity;
      points.push({ x: this.m_x[slot], y: this.m_y[slot] });
      if (this.m_x[slot] > max) break;
    }
    return points;
  }

  /** Every kept point, oldest first. */
  list(): SeriesPoint[] {
    return this.window(-Infinity, Infinity);
  }

  private x_at(index: number): number {
    return this.m_x[(this.m_start + index) % this.capacity];
  }
}

export interface Series {
  id: string;
  field: FieldIdentity;
  colour: string;
  points: PointRing;
  current: number;
  min: number;
  max: number;
  sum: number;
  count: number;
}

export interface PlotCounters {
  overlongLines: number;
  floodedLines: number;
  droppedRecords: number;
  /** Lines with more than 8 values, of which the first 8 are plotted. */
  cutLines: number;
}

/** What a tick did, for the recorder and the chart. */
export interface TickResult {
  plotted: PlotRecord[];
}

export class PlotModel {
  private m_decoder = new TextDecoder('utf-8');
  private readonly m_splitter = new LineSplitter();
  private readonly m_header: { current: CsvHeader | null } = { current: null };
  private m_waiting: PlotRecord[] = [];
  private m_dropped = 0;
  private m_cut = 0;
  private m_sequence = 0;
  readonly confirmer = new FieldConfirmer();
  readonly garbage = new GarbageDetector();
  readonly records: PlotRecord[] = [];
  readonly series = new Map<string, Series>();

  /** Reads one "serial-data" payload into waiting records. */
  receive(payload: unknown, now: number): void {
    let text: string;
    if (typeof payload === 'string') text = payload;
    else {
      const bytes = payload_bytes(payload);
      text = bytes ? this.m_decoder.decode(bytes, { stream: true }) : `${JSON.stringify(payload)}\n`;
    }
    this.garbage.observe(text);
    for (const line of this.m_splitter.push(text)) {
      const record = parse_line(line, now, this.m_header);
      if (!record) continue;
      if (record.leftOut > 0) this.m_cut += 1;
      this.m_waiting.push(record);
    }
    if (this.m_waiting.length > k_max_waiting_records) {
      this.m_dropped += this.m_waiting.length - k_max_waiting_records;
      this.m_waiting = this.m_waiting.slice(this.m_waiting.length - k_max_waiting_records);
    }
  }

  /** After a pause or a port or baud change: the partial line, the CSV header and confirmations go. */
  resync(): void {
    this.m_splitter.resync();
    this.m_header.current = null;
    this.confirmer.clear();
  }

  get waiting(): number {
    return this.m_waiting.length;
  }

  get newest_sequence(): number {
    return this.m_sequence - 1;
  }

  counters(): PlotCounters {
    return { overlongLines: this.m_splitter.overlong, floodedLines: this.m_splitter.flooded, droppedRecords: this.m_dropped, cutLines: this.m_cut };
  }

  /** Plots up to 300 waiting records; given the time, those that waited too long are dropped first. */
  tick(now?: number): TickResult {
    if (now !== undefined) {
      const stale = this.m_waiting.findIndex((record) => record.timestamp >= now - k_max_wait_ms);
      const count = stale === -1 ? this.m_waiting.length : stale;
      this.m_waiting.splice(0, count);
      this.m_dropped += count;
    }
    const taken = this.m_waiting.splice(0, k_records_per_tick);
    for (const record of taken) {
      record.sequence = this.m_sequence++;
      for (const id of this.confirmer.observe(record)) {
        if (!this.series.has(id) && this.series.size < k_max_series) this.add_series(id, record.fields.get(id)!);
      }
      this.records.push(record);
      for (const [id, value] of record.values) {
        const series = this.series.get(id);
        if (series) add_point(series, record.sequence, value);
      }
    }
    if (this.records.length > k_kept_records) this.records.splice(0, this.records.length - k_kept_records);
    return { plotted: taken };
  }

  clear(): void {
    this.m_splitter.resync();
    this.m_header.current = null;
    this.m_waiting = [];
    this.m_dropped = 0;
    this.m_cut = 0;
    this.m_sequence = 0;
    this.m_splitter.overlong = 0;
    this.m_splitter.flooded = 0;
    this.confirmer.clear();
    this.garbage.clear();
    this.records.length = 0;
    this.series.clear();
  }

  // A newly confirmed field starts with its values from the kept records.
  private add_series(id: string, field: FieldIdentity): void {
    const series: Series = {
      id,
      field,
      colour: k_series_colours[this.series.size % k_series_colours.length],
      points: new PointRing(k_points_per_series),
      current: 0,
      min: Infinity,
      max: -Infinity,
      sum: 0,
      count: 0,
    };
    this.series.set(id, series);
    for (const record of this.records) {
      const value = record.values.get(id);
      if (value !== undefined) add_point(series, record.sequence!, value);
    }
  }
}

function add_point(series: Series, x: number, y: number): void {
  series.points.push(x, y);
  series.current = y;
  series.min = Math.min(series.min, y);
  series.max = Math.max(series.max, y);
  series.sum += y;
  series.count += 1;
}

/** The x range the chart shows: `visible` points ending at the newest one, or at a chosen end. */
export function visible_window(oldest: number, newest: number, visible: number, end: number | null): { min: number; max: number } {
  const last = end === null ? newest : Math.min(newest, Math.max(oldest, end));
  return { min: Math.max(oldest, last - visible + 1), max: Math.max(last, oldest + visible - 1) };
}

// Within this magnitude the chart's own bounds, margin and tick steps stay finite.
const k_reachable = Number.MAX_VALUE / 4;

/**
 * The y axis' bounds for values from `low` to `high`: null while the chart's own bounds (with their
 * margin) can reach them; else the values cut to the widest span the chart can step through, so that the
 * axis keeps its labels for any finite value.
 */
export function y_axis_bounds(low: number, high: number): { min: number; max: number } | null {
  if (!Number.isFinite(low) || !Number.isFinite(high) || Math.max(Math.abs(low), Math.abs(high)) < k_reachable) return null;
  const clamp = (value: number) => Math.min(k_reachable, Math.max(-k_reachable, value));
  return { min: clamp(low), max: clamp(high) };
}

export function clamp_visible(points: number): number {
  return Math.round(Math.min(k_visible_points.max, Math.max(k_visible_points.min, points)));
}

// A spreadsheet runs a cell that starts with one of these as a formula.
const k_formula_start = /^[=+\-@\t\r]/;
const k_number_text = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

function csv_cell(value: string | number | undefined): string {
  if (value === undefined) return '';
  if (typeof value === 'number') return String(value);
  // A text the board or the user wrote is prefixed with an apostrophe, as spreadsheets take a text.
  const text = k_formula_start.test(value) && !k_number_text.test(value) ? `'${value}` : value;
  return `"${text.replace(/"/g, '""')}"`;
}

/** CSV rows with a byte-order mark, separated by CR LF. */
export function csv_text(rows: (string | number | undefined)[][]): string {
  return '\ufeff' + rows.map((row) => row.map(csv_cell).join(',')).join('\r\n') + '\r\n';
}

/** The kept records as CSV: receive time, sequence and one column per series, headed in the texts' form. */
export function records_csv(
  records: readonly PlotRecord[],
  series: readonly Series[],
  label: (field: FieldIdentity) => string,
  texts: CsvTexts,
): string {
  const header = [texts.time, texts.sample_index, ...series.map((entry) => csv_field_name(texts, entry.field, label))];
  const rows = records.map((record) => [
    new Date(record.timestamp).toISOString(),
    record.sequence,
    ...series.map((entry) => record.values.get(entry.id)),
  ]);
  return csv_text([header, ...rows]);
}

/** "YYYY-MM-DD-HH-MM-SS" in local time. */
export function dashed_stamp(time: Date): string {
  const two = (value: number) => String(value).padStart(2, '0');
  return `${time.getFullYear()}-${two(time.getMonth() + 1)}-${two(time.getDate())}-${two(time.getHours())}-${two(time.getMinutes())}-${two(time.getSeconds())}`;
}
