// Project open requests arrive from drops and from the core at any time; they are handled one at a
// time, and a request aimed at the workspace waits a bounded time for it to take requests.

export const k_editor_ready_timeout_ms = 8000;
export const k_editor_not_ready = 'app.projectOpen.editorNotReady';
export const k_app_closed = 'app.projectOpen.appClosed';

/** A failure whose message is a translation key. */
export class ProjectOpenError extends Error {
  constructor(readonly key: string) {
    super(key);
    this.name = 'ProjectOpenError';
  }
}

export interface Timers {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const k_real_timers: Timers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

interface Waiter<T> {
  resolve(value: T): void;
  reject(error: Error): void;
  timer: unknown;
}

/** Holds the current receiver of requests (the mounted workspace) and lets callers wait for one. */
export class ReceiverSlot<T> {
  private receiver: T | null = null;
  private waiters: Waiter<T>[] = [];
  private disposed = false;

  constructor(private readonly timers: Timers = k_real_timers) {}

  set(receiver: T): void {
    if (this.disposed) return;
    this.receiver = receiver;
    const waiters = this.waiters;
    this.waiters = [];
    for (const waiter of waiters) {
      this.timers.clear(waiter.timer);
      waiter.resolve(receiver);
    }
  }

  current(): T | null {
    return this.receiver;
  }

  /** Clears the receiver only when it is still the given one, so a late unmount cannot clear its successor. */
  clear(receiver: T): void {
    if (this.receiver === receiver) this.receiver = null;
  }

  wait(timeout_ms: number = k_editor_ready_timeout_ms): Promise<T> {
    if (this.disposed) return Promise.reject(new ProjectOpenError(k_app_closed));
    if (this.receiver !== null) return Promise.resolve(this.receiver);
    return new Promise<T>((resolve, reject) => {
      const waiter: Waiter<T> = { resolve, reject, timer: undefined };
      waiter.timer = this.timers.set(() => {
        this.waiters = this.waiters.filter((other) => other !== waiter);
        reject(new ProjectOpenError(k_editor_not_ready));
      }, timeout_ms);
      this.waiters.push(waiter);
    });
  }

  dispose(): void {
    this.disposed = true;
    this.receiver = null;
    const waiters = this.waiters;
    this.waiters = [];
    for (const waiter of waiters) {
      this.timers.clear(waiter.timer);
      waiter.reject(new ProjectOpenError(k_app_closed));
    }
  }
}

/** Runs requests strictly one after another; a failure is reported and the next request still runs. */
export class OpenQueue<R> {
  private readonly pending: R[] = [];
  private running = false;
  private disposed = false;

  constructor(
    private readonly handle: (request: R) => Promise<void>,
    private readonly report: (request: R, error: unknown) => void,
  ) {}

  push(request: R): void {
    if (this.disposed) {
      this.report(request, new ProjectOpenError(k_app_closed));
      return;
    }
    this.pending.push(request);
    void this.drain();
  }

  /** Requests not yet started fail as closed; the one running finishes on its own. */
  dispose(): void {
    this.disposed = true;
    for (const request of this.pending.splice(0)) this.report(request, new ProjectOpenError(k_app_closed));
  }

  private async drain(): Promise<void> {
    if (this.running) return;
    this.running = true;
    for (let request = this.pending.shift(); request !== undefined; request = this.pending.shift()) {
      try {
        await this.handle(request);
      } catch (error) {
        this.report(request, error);
      }
    }
    this.running = false;
  }
}
