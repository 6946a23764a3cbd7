// When rolling recovery drafts are written: once the state has been quiet for the delay, one write at a
// time, and none while a block-package migration rewrites the project (the write waits for its end).
import { k_draft_delay_ms } from './recovery_state';

export class DraftSchedule {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private inFlight: Promise<void> | null = null;
  private holds = 0;
  private deferred = false;

  /** `write` captures and stores the state as it is when it runs; it must not throw. */
  constructor(
    private readonly write: () => Promise<void>,
    private readonly delayMs = k_draft_delay_ms,
  ) {}

  /** The state changed: the wait starts again. */
  changed(): void {
    this.stop();
    this.timer = setTimeout(() => this.run(), this.delayMs);
  }

  /** Drops the pending wait; a write in flight goes on. */
  stop(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  /** Drops the pending wait and resolves once no write is in flight. */
  async settle(): Promise<void> {
    this.stop();
    while (this.inFlight) await this.inFlight;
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

  private run(): void {
    this.timer = undefined;
    if (this.holds > 0) {
      this.deferred = true;
      return;
    }
    const next = (this.inFlight ?? Promise.resolve()).then(() => this.write());
    this.inFlight = next;
    void next.finally(() => {
      if (this.inFlight === next) this.inFlight = null;
    });
  }
}
