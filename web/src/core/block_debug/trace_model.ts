import type { Translate } from '../../i18n/i18n';
// What the trace samples of one run add up to: which tracked blocks ran, how often they were sampled,
// and the recent path between them. The model is fed by TRACE frames and read through snapshots.

export interface TraceLimits {
  trackedBlocks: number;
  sampleEvery: number;
  minIntervalMs: number;
}

export const k_trace_defaults: TraceLimits = { trackedBlocks: 64, sampleEvery: 4, minIntervalMs: 40 };
const k_limit_ranges: Record<keyof TraceLimits, [number, number]> = {
  trackedBlocks: [1, 128],
  sampleEvery: [1, 1024],
  minIntervalMs: [10, 1000],
};
const k_events_per_second = 60;
const k_kept_transitions = 32;

/** Limits with every value a whole number inside its range (defaults for missing ones). */
export function trace_limits(raw: Partial<TraceLimits> = {}): TraceLimits {
  const limits = { ...k_trace_defaults };
  for (const key of Object.keys(k_limit_ranges) as (keyof TraceLimits)[]) {
    const value = raw[key];
    if (typeof value !== 'number' || !Number.isFinite(value)) continue;
    const [low, high] = k_limit_ranges[key];
    limits[key] = Math.min(high, Math.max(low, Math.round(value)));
  }
  return limits;
}

export const frames_per_second = (limits: TraceLimits): number => Math.floor(1000 / limits.minIntervalMs);

export interface TraceBlock {
  blockId: string;
  covered: boolean;
  sampledHits: number;
  firstSeenMs: number | null;
  lastSeenMs: number | null;
  lastMicros: number | null;
  previousBlockId: string | null;
  /** Device time since the sample before this block's last one. */
  sinceLastSampleUs: number | null;
  firstHit: boolean;
}

export interface TraceTransition {
  from: string | null;
  to: string;
  sinceUs: number | null;
}

export interface TraceSnapshot {
  runNumber: number;
  tracked: number;
  covered: number;
  coverage: number;
  sampledHits: number;
  omitted: number;
  unknownEvents: number;
  limitedEvents: number;
  current: string | null;
  blocks: TraceBlock[];
  transitions: TraceTransition[];
}

export class TraceModel {
  private readonly blocks = new Map<string, TraceBlock>();
  private runNumber = 1;
  private last: { blockId: string; micros: number } | null = null;
  private accepted: number[] = [];
  private transitions: TraceTransition[] = [];
  private unknownEvents = 0;
  private limitedEvents = 0;

  constructor(
    tracked: readonly string[],
    private readonly omitted: number,
    limit: number = k_trace_defaults.trackedBlocks,
  ) {
    for (const blockId of tracked) {
      if (this.blocks.size >= limit) break;
      if (!this.blocks.has(blockId)) this.blocks.set(blockId, emptyBlock(blockId));
    }
  }

  /** A board restart: a new run with every count cleared. */
  restart(): void {
    this.runNumber += 1;
    for (const blockId of this.blocks.keys()) this.blocks.set(blockId, emptyBlock(blockId));
    this.last = null;
    this.accepted = [];
    this.transitions = [];
    this.unknownEvents = 0;
    this.limitedEvents = 0;
  }

  /** The link was lost: the next sample starts a new stretch of the path. */
  resetTiming(): void {
    this.last = null;
  }

  /** Feeds one sample; false when it was not taken (unknown block, or over the rate). */
  accept(blockId: string | null, micros: number, first: boolean, nowMs: number): boolean {
    const block = blockId === null ? undefined : this.blocks.get(blockId);
    if (!block) {
      this.unknownEvents += 1;
      return false;
    }
    this.accepted = this.accepted.filter((at) => nowMs - at < 1000);
    if (!first && this.accepted.length >= k_events_per_second) {
      this.limitedEvents += 1;
      return false;
    }
    this.accepted.push(nowMs);
    const sinceUs = this.last ? (micros - this.last.micros) >>> 0 : null;
    block.covered = true;
    block.sampledHits += 1;
    block.firstSeenMs ??= nowMs;
    block.lastSeenMs = nowMs;
    block.lastMicros = micros;
    block.previousBlockId = this.last?.blockId ?? null;
    block.sinceLastSampleUs = sinceUs;
    block.firstHit = first;
    this.transitions.push({ from: this.last?.blockId ?? null, to: block.blockId, sinceUs });
    if (this.transitions.length > k_kept_transitions) this.transitions.shift();
    this.last = { blockId: block.blockId, micros };
    return true;
  }

  snapshot(): TraceSnapshot {
    const blocks = [...this.blocks.values()].map((block) => ({ ...block }));
    const covered = blocks.filter((block) => block.covered).length;
    return {
      runNumber: this.runNumber,
      tracked: blocks.length,
      covered,
      coverage: blocks.length === 0 ? 0 : (covered / blocks.length) * 100,
      sampledHits: blocks.reduce((sum, block) => sum + block.sampledHits, 0),
      omitted: this.omitted,
      unknownEvents: this.unknownEvents,
      limitedEvents: this.limitedEvents,
      current: this.last?.blockId ?? null,
      blocks,
      transitions: [...this.transitions],
    };
  }
}

function emptyBlock(blockId: string): TraceBlock {
  return {
    blockId,
    covered: false,
    sampledHits: 0,
    firstSeenMs: null,
    lastSeenMs: null,
    lastMicros: null,
    previousBlockId: null,
    sinceLastSampleUs: null,
    firstHit: false,
  };
}

/** Device time between two samples as the trace panel shows it. */
export function format_interval(us: number | null, t: Translate): string {
  if (us === null) return t('editor:traceModel.startOfTheRun');
  if (us < 1000) return `${us} µs`;
  if (us < 1_000_000) return `${(us / 1000).toFixed(1)} ms`;
  return `${(us / 1_000_000).toFixed(2)} s`;
}

/** The hover text of a traced block. */
export function trace_label(label: string, hits: number, t: Translate): string {
  return hits > 0 ? t('editor:traceModel.sampledTimes', { label, hits, count: hits }) : t('editor:traceModel.notSampledYet', { label });
}
