// When rolling recovery drafts are written: once the state has been quiet for the delay, one write at a
// time, and none while a block-package migration rewrites the project or a save clears the older drafts
// (the write waits for its end). Nor while a load puts state into the workspace (a project open, a
// restore, a large workspace put in stack by stack): what the workspace holds then is half the old state
// and half the new, so the signals it gives are ignored and a write that falls due waits again after it.
import { k_draft_delay_ms } from './recovery_state';

export class DraftSchedule {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private inFlight: Promise<void> | null = null;
  private holds = 0;
  private deferred = false;
  private loads = 0;
  private dueInLoad = false;

  /** `write` captures and stores the state as it is when it runs; it must not throw. */
  constructor(
    private readonly write: () => Promise<void>,
    private readonly delayMs = k_draft_delay_ms,
  ) {}

  /** The state changed: the wait starts again, unless a load is still putting state in. */
  changed(): void {
    if (this.loads > 0) return;
    this.stop();
    this.timer = setTimeout(() => this.run(), this.delayMs);
  }

  /** Drops the pending wait; a write in flight goes on. */
  stop(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  /**
   * Runs `action` (the clean-up after a save) once no write is in flight, with the writes held. The
   * pending wait goes on: edits made while the save was written are not in the saved file, and a write
   * that finds the project saved stores nothing.
   */
  async afterWrites(action: () => Promise<void>): Promise<void> {
    await this.holding(async () => {
      while (this.inFlight) await this.inFlight;
      await action();
    });
  }

  /**
   * Runs `action` (a migration commit) with the writes held: one that falls due meanwhile runs when
   * the last hold ends.
   */
  async holding<T>(action: () => Promise<T>): Promise<T> {
    this.holds++;
    try {
      return await action();
    } finally {
      this.holds--;
      if (this.holds === 0 && this.deferred) {
        this.deferred = false;
        this.run();
      }
    }
  }

  /**
   * Runs `action` (a load of state into the workspace) with the signals ignored and the writes held;
   * one that fell due meanwhile waits the delay again from the load's end.
   */
  async loading<T>(action: () => Promise<T>): Promise<T> {
    this.loads++;
    try {
      return await action();
    } finally {
      this.loads--;
      if (this.loads === 0 && this.dueInLoad) {
        this.dueInLoad = false;
        this.changed();
      }
    }
  }

  private run(): void {
    this.timer = undefined;
    if (this.loads > 0) {
      this.dueInLoad = true;
      return;
    }
    if (this.holds > 0) {
      this.deferred = true;
      return;
    }
    // A write queued behind one in flight may start once a load has begun.
    const next = (this.inFlight ?? Promise.resolve()).then(() => {
      if (this.loads === 0) return this.write();
      this.dueInLoad = true;
    });
    this.inFlight = next;
    void next.finally(() => {
      if (this.inFlight === next) this.inFlight = null;
    });
  }
}
