// When the code is generated again after edits: 160 ms after the last edit of a burst, but no later
// than 1000 ms after its first, and never during a drag (then again in steps of 100 ms).

export interface SchedulerClock {
  now(): number;
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export interface SchedulerOptions {
  quietMs?: number;
  maxWaitMs?: number;
  dragRetryMs?: number;
  /** True while the user drags a block; regeneration waits for the drop. */
  isDragging?: () => boolean;
  clock?: SchedulerClock;
}

export interface RegenerationScheduler {
  schedule(): void;
  /** Runs a pending regeneration now. */
  flush(): void;
  pending(): boolean;
  cancel(): void;
  dispose(): void;
}

const k_system_clock: SchedulerClock = {
  now: () => Date.now(),
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export function create_regeneration_scheduler(task: () => void, options: SchedulerOptions = {}): RegenerationScheduler {
  const quiet = options.quietMs ?? 160;
  const max_wait = options.maxWaitMs ?? 1000;
  const drag_retry = options.dragRetryMs ?? 100;
  const clock = options.clock ?? k_system_clock;
  let first_edit: number | null = null;
  let timer: unknown = null;
  let disposed = false;

  const stop_timer = () => {
    if (timer !== null) clock.clear(timer);
    timer = null;
  };
  const run = () => {
    stop_timer();
    if (options.isDragging?.()) {
      timer = clock.set(run, drag_retry);
      return;
    }
    first_edit = null;
    task();
  };
  return {
    schedule() {
      if (disposed) return;
      const now = clock.now();
      if (first_edit === null) first_edit = now;
      stop_timer();
      timer = clock.set(run, Math.max(0, Math.min(quiet, first_edit + max_wait - now)));
    },
    flush() {
      if (first_edit !== null && !disposed) run();
    },
    pending: () => first_edit !== null,
    cancel() {
      stop_timer();
      first_edit = null;
    },
    dispose() {
      disposed = true;
      stop_timer();
      first_edit = null;
    },
  };
}
