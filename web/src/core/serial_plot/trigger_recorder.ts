// The trigger recorder: armed, it keeps a sliding window of recent records; when a series crosses its
// threshold it captures until the window after the trigger is complete, then freezes the capture.
import { csv_field_name, type CsvTexts } from './csv_headers';
import { csv_text } from './plot_model';
import type { FieldIdentity, PlotRecord } from './records';

export type Comparator = 'gt' | 'gte' | 'lt' | 'lte' | 'eq' | 'neq';
export type RecorderState = 'idle' | 'armed' | 'capturing' | 'frozen';
export type FreezeReason = 'window_complete' | 'record_limit' | 'manual';

export const k_recorder_capacity = 5000;
export const k_max_window_ms = 30_000;
export const k_comparator_signs: Record<Comparator, string> = { gt: '>', gte: '≥', lt: '<', lte: '≤', eq: '=', neq: '≠' };

export interface TriggerConfig {
  channelId: string;
  comparator: Comparator;
  threshold: number;
  preWindowMs: number;
  postWindowMs: number;
}

export interface TriggerPoint {
  index: number;
  time: number;
  value: number;
  sequence: number;
}

/** A configuration with its windows rounded, or null when it cannot be armed. */
export function valid_config(config: TriggerConfig): TriggerConfig | null {
  const window_ok = (ms: number) => Number.isFinite(ms) && ms >= 0 && ms <= k_max_window_ms;
  if (config.channelId === '' || !(config.comparator in k_comparator_signs) || !Number.isFinite(config.threshold)) return null;
  if (!window_ok(config.preWindowMs) || !window_ok(config.postWindowMs)) return null;
  return { ...config, preWindowMs: Math.round(config.preWindowMs), postWindowMs: Math.round(config.postWindowMs) };
}

export function satisfies(value: number, comparator: Comparator, threshold: number): boolean {
  switch (comparator) {
    case 'gt':
      return value > threshold;
    case 'gte':
      return value >= threshold;
    case 'lt':
      return value < threshold;
    case 'lte':
      return value <= threshold;
    case 'eq':
      return value === threshold;
    case 'neq':
      return value !== threshold;
  }
}

export class TriggerRecorder {
  state: RecorderState = 'idle';
  config: TriggerConfig | null = null;
  buffer: PlotRecord[] = [];
  trigger: TriggerPoint | null = null;
  reason: FreezeReason | null = null;
  truncated = false;
  /** Records the plotter dropped while this capture ran. */
  droppedWhileCapturing = 0;
  exported = false;

  constructor(private readonly m_capacity = k_recorder_capacity) {}

  /** Arms with a checked configuration; false when the configuration is invalid. */
  arm(config: TriggerConfig): boolean {
    const checked = valid_config(config);
    if (!checked) return false;
    this.reset();
    this.config = checked;
    this.state = 'armed';
    return true;
  }

  reset(): void {
    this.state = 'idle';
    this.buffer = [];
    this.trigger = null;
    this.reason = null;
    this.truncated = false;
    this.droppedWhileCapturing = 0;
    this.exported = false;
  }

  /** Ends a running capture by hand. */
  freeze(): void {
    if (this.state === 'capturing') this.finish('manual', false);
  }

  /** Counts records the plotter had to drop; they are missing from a running capture. */
  note_dropped(count: number): void {
    if (this.state === 'capturing') this.droppedWhileCapturing += count;
  }

  /** Feeds one plotted record; true when the state changed. */
  observe(record: PlotRecord): boolean {
    const config = this.config;
    if (!config || (this.state !== 'armed' && this.state !== 'capturing')) return false;
    if (!Number.isFinite(record.timestamp) || !Number.isFinite(record.sequence)) return false;
    if (this.state === 'armed') {
      this.buffer = this.buffer.filter((kept) => kept.timestamp >= record.timestamp - config.preWindowMs);
      if (!this.push(record)) return true;
      const value = record.values.get(config.channelId);
      if (value === undefined || !satisfies(value, config.comparator, config.threshold)) return false;
      this.trigger = { index: this.buffer.length - 1, time: record.timestamp, value, sequence: record.sequence! };
      if (config.postWindowMs === 0) this.finish('window_complete', false);
      else this.state = 'capturing';
      return true;
    }
    if (!this.push(record)) return true;
    if (record.timestamp - this.trigger!.time >= config.postWindowMs) {
      this.finish('window_complete', false);
      return true;
    }
    return false;
  }

  /** Whether ending or re-arming must ask first: a frozen capture that was not exported. */
  get needs_discard_question(): boolean {
    return this.state === 'frozen' && !this.exported;
  }

  // A full buffer freezes the capture as truncated.
  private push(record: PlotRecord): boolean {
    if (this.buffer.length >= this.m_capacity) {
      this.finish('record_limit', true);
      return false;
    }
    this.buffer.push(record);
    return true;
  }

  private finish(reason: FreezeReason, truncated: boolean): void {
    this.state = 'frozen';
    this.reason = reason;
    this.truncated = truncated;
  }
}

export interface CaptureContext {
  label: (field: FieldIdentity) => string;
  port: string | null;
  baud: number | null;
  texts: CsvTexts;
}

/** The frozen capture as CSV: metadata rows, an empty row, the header and one row per record. */
export function capture_csv(recorder: TriggerRecorder, context: CaptureContext): string {
  const { config, trigger } = recorder;
  if (!config || !trigger) return csv_text([]);
  const { texts } = context;
  const fields = new Map<string, FieldIdentity>();
  for (const record of recorder.buffer) for (const [id, field] of record.fields) if (!fields.has(id)) fields.set(id, field);
  const name = (field: FieldIdentity) => csv_field_name(texts, field, context.label);
  const trigger_field = fields.get(config.channelId);
  const rule = `${trigger_field ? name(trigger_field) : config.channelId} ${k_comparator_signs[config.comparator]} ${config.threshold}`;
  const rows: (string | number | undefined)[][] = [
    [texts.capture_title],
    [texts.trigger_rule, rule],
    [texts.trigger_value, trigger.value],
    [texts.trigger_time, new Date(trigger.time).toISOString()],
    [texts.pre_window_ms, config.preWindowMs],
    [texts.post_window_ms, config.postWindowMs],
    [texts.window_clock, texts.receive_time],
    [texts.freeze_reason, recorder.reason ?? ''],
    [texts.truncated, recorder.truncated ? texts.yes : texts.no],
    [texts.dropped_records, recorder.droppedWhileCapturing],
    [texts.serial_port, context.port ?? texts.not_recorded],
    [texts.baud_rate, context.baud ?? texts.not_recorded],
    [],
    [texts.time, texts.relative_trigger_time_ms, texts.sample_index, texts.trigger_point, ...[...fields.values()].map(name)],
    ...recorder.buffer.map((record, index) => [
      new Date(record.timestamp).toISOString(),
      record.timestamp - trigger.time,
      record.sequence,
      index === trigger.index ? texts.yes : '',
      ...[...fields.keys()].map((id) => record.values.get(id)),
    ]),
  ];
  return csv_text(rows);
}
