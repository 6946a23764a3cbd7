// The main window's silent precompile: while the user edits, the core warms the board's caches for
// the include set of the current code, debounced and one at a time, never beside a foreground build.
import { sha256_hex } from '../hash/sha256';

export const k_silent_precompile_tag = '[SilentPrecompile]';
export const k_silent_delay_ms = 650;
export const k_silent_retry_delay_ms = 180;

export interface SilentPrecompileRequest {
  key: string;
  fqbn: string;
  code: string;
}

const k_include_line = /^[ \t]*#include[ \t]+(?:<([^>\n]*)>|"([^"\n]*)")/gm;

function memo_last(compute: (text: string) => string): (text: string) => string {
  let last_input: string | null = null;
  let last_output = '';
  return (text) => {
    if (text !== last_input) {
      last_output = compute(text);
      last_input = text;
    }
    return last_output;
  };
}

/** SHA-256 of the code, memoised for the last text (asked on every edit). */
export const code_sha256 = memo_last(sha256_hex);

/** The include names of a source, trimmed, lower-cased, sorted and joined with "|"; memoised. */
export const include_set = memo_last((code) => {
  const names = new Set<string>();
  for (const match of code.matchAll(k_include_line)) {
    const name = (match[1] ?? match[2] ?? '').trim().toLowerCase();
    if (name !== '') names.add(name);
  }
  return [...names].sort().join('|');
});

/** The request for `code` on `fqbn`; its key changes with the target, the extensions, the includes and the code. */
export function silent_precompile_request(fqbn: string, extensionRevision: number, code: string): SilentPrecompileRequest {
  const includes = include_set(code) || 'core-only';
  return { key: `${fqbn}::${extensionRevision}::${includes}::${code_sha256(code)}`, fqbn, code };
}

export function same_request(a: SilentPrecompileRequest, b: SilentPrecompileRequest): boolean {
  return a.key === b.key && a.fqbn === b.fqbn && a.code === b.code;
}

export interface Timers {
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export interface SchedulerOptions {
  delayMs: number;
  retryDelayMs: number;
  /** True while a foreground build run is active. */
  isBlocked: () => boolean;
  run: (request: SilentPrecompileRequest) => Promise<unknown>;
  onError: (error: unknown) => void;
  timers?: Timers;
}

const k_global_timers: Timers = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Debounced, single-flight: the latest request wins and runs once nothing blocks it. */
export class SilentPrecompileScheduler {
  private pending: SilentPrecompileRequest | null = null;
  private timer: unknown = null;
  private inFlight = false;
  private disposed = false;
  private readonly timers: Timers;

  constructor(private readonly options: SchedulerOptions) {
    this.timers = options.timers ?? k_global_timers;
  }

  schedule(request: SilentPrecompileRequest): void {
    if (this.disposed) return;
    this.pending = request;
    this.arm(this.options.delayMs);
  }

  cancelPending(): void {
    this.pending = null;
    this.disarm();
  }

  /** Drops the pending request when a finished build already did its work; true when it did. */
  cancelSatisfied(request: SilentPrecompileRequest): boolean {
    if (!this.pending || !same_request(this.pending, request)) return false;
    this.cancelPending();
    return true;
  }

  dispose(): void {
    this.disposed = true;
    this.cancelPending();
  }

  private arm(ms: number): void {
    this.disarm();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.fire();
    }, ms);
  }

  private disarm(): void {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }

  private async fire(): Promise<void> {
    if (this.disposed || !this.pending) return;
    if (this.inFlight || this.options.isBlocked()) {
      this.arm(this.options.retryDelayMs);
      return;
    }
    const request = this.pending;
    this.pending = null;
    this.inFlight = true;
    try {
      await this.options.run(request);
    } catch (error) {
      this.options.onError(error);
    } finally {
      this.inFlight = false;
      if (this.pending && !this.disposed) this.arm(this.options.retryDelayMs);
    }
  }
}

/** What the main window's re-evaluation looks at. */
export interface PrecompileInputs {
  /** Projects loaded in this window so far. */
  projectLoadCount: number;
  optionsState: 'loading' | 'unverified' | 'ready';
  boardPackageId: string;
  normalizedBoardId: string;
  fqbn: string;
  /** The displayed code, or the source text in source mode. */
  code: string;
  extensionRevision: number;
  /** The block runtime of the current board and package is loaded. */
  runtimeLoaded: boolean;
}

/** The request to schedule now, or null when the pending one is to be cancelled. */
export function precompile_request_for(inputs: PrecompileInputs): SilentPrecompileRequest | null {
  const ready =
    inputs.projectLoadCount > 0 &&
    inputs.optionsState !== 'loading' &&
    inputs.optionsState !== 'unverified' &&
    inputs.boardPackageId === inputs.normalizedBoardId &&
    inputs.fqbn !== '' &&
    inputs.code !== '' &&
    !inputs.code.includes('Generating code') &&
    inputs.runtimeLoaded;
  return ready ? silent_precompile_request(inputs.fqbn, inputs.extensionRevision, inputs.code) : null;
}
