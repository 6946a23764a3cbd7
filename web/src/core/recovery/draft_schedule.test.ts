import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DraftSchedule } from './draft_schedule';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** A write that stays open until released, recording how many ran and how many overlapped. */
function gatedWrites() {
  const record = { started: 0, running: 0, overlap: 0, releases: [] as (() => void)[] };
  const write = () =>
    new Promise<void>((resolve) => {
      record.started++;
      record.running++;
      record.overlap = Math.max(record.overlap, record.running);
      record.releases.push(() => {
        record.running--;
        resolve();
      });
    });
  return { record, write };
}

describe('rolling draft writes', () => {
  it('write once the state has been quiet for twelve seconds; a change restarts the wait', async () => {
    const { record, write } = gatedWrites();
    const schedule = new DraftSchedule(write);
    schedule.changed();
    await vi.advanceTimersByTimeAsync(10_000);
    schedule.changed();
    await vi.advanceTimersByTimeAsync(11_999);
    expect(record.started).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(record.started).toBe(1);
  });

  it('run one at a time: a write due meanwhile follows the one in flight, and the clean-up after a save waits for both', async () => {
    const { record, write } = gatedWrites();
    const schedule = new DraftSchedule(write, 100);
    schedule.changed();
    await vi.advanceTimersByTimeAsync(100);
    schedule.changed();
    await vi.advanceTimersByTimeAsync(100);
    expect(record.started).toBe(1);
    let settled = false;
    void schedule.afterWrites(async () => {
      settled = true;
    });
    record.releases[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(record.started).toBe(2);
    expect(settled).toBe(false);
    record.releases[1]();
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(true);
    expect(record.overlap).toBe(1);
  });

  it('keep the wait of an edit made while a save was written, and hold its write while the save cleans up', async () => {
    for (const due of ['after the clean-up', 'during the clean-up'] as const) {
      const { record, write } = gatedWrites();
      const schedule = new DraftSchedule(write, 100);
      schedule.changed();
      let finish: () => void = () => {};
      const cleanUp = schedule.afterWrites(() => new Promise<void>((resolve) => (finish = resolve)));
      await vi.advanceTimersByTimeAsync(0);
      if (due === 'after the clean-up') {
        finish();
        await cleanUp;
      }
      await vi.advanceTimersByTimeAsync(100);
      expect(record.started, due).toBe(due === 'after the clean-up' ? 1 : 0);
      finish();
      await cleanUp;
      await vi.advanceTimersByTimeAsync(0);
      expect(record.started, due).toBe(1);
    }
  });

  it('clean up after a save only once the write in flight has ended', async () => {
    const { record, write } = gatedWrites();
    const schedule = new DraftSchedule(write, 100);
    schedule.changed();
    await vi.advanceTimersByTimeAsync(100);
    let cleanedUp = false;
    const cleanUp = schedule.afterWrites(async () => {
      cleanedUp = true;
    });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(cleanedUp).toBe(false);
    record.releases[0]();
    await cleanUp;
    expect(cleanedUp).toBe(true);
  });

  it('are held while a migration is committed and written once it ends, also when it fails', async () => {
    for (const outcome of ['committed', 'failed'] as const) {
      const { record, write } = gatedWrites();
      const schedule = new DraftSchedule(write, 100);
      let finish: () => void = () => {};
      const migration = schedule.holding(
        () => new Promise<void>((resolve, reject) => (finish = outcome === 'committed' ? resolve : () => reject(new Error('refused')))),
      );
      schedule.changed();
      await vi.advanceTimersByTimeAsync(1_000);
      expect(record.started, outcome).toBe(0);
      finish();
      await migration.catch(() => undefined);
      await vi.advanceTimersByTimeAsync(0);
      expect(record.started, outcome).toBe(1);
    }
  });

  it('write nothing after a hold when nothing fell due during it', async () => {
    const { record, write } = gatedWrites();
    const schedule = new DraftSchedule(write, 100);
    await schedule.holding(async () => undefined);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(record.started).toBe(0);
  });

  it('write nothing while a load puts state in: a write due meanwhile waits again from its end, and its signals are ignored', async () => {
    const cases = [
      { name: 'a wait started before the load', before: true, inFlight: false, during: false, written: 1 },
      { name: 'a write queued behind one in flight', before: true, inFlight: true, during: false, written: 1 },
      { name: 'signals of the load alone', before: false, inFlight: false, during: true, written: 0 },
    ];
    for (const row of cases) {
      const { record, write } = gatedWrites();
      const schedule = new DraftSchedule(write, 100);
      if (row.inFlight) {
        schedule.changed();
        await vi.advanceTimersByTimeAsync(100);
        expect(record.started, row.name).toBe(1);
      }
      if (row.before) schedule.changed();
      await vi.advanceTimersByTimeAsync(row.inFlight ? 100 : 50);
      let finish: () => void = () => {};
      const load = schedule.loading(() => new Promise<void>((resolve) => (finish = resolve)));
      const startedBefore = record.started;
      record.releases[0]?.();
      if (row.during) schedule.changed();
      await vi.advanceTimersByTimeAsync(1_000);
      expect(record.started, row.name).toBe(startedBefore);
      finish();
      await load;
      await vi.advanceTimersByTimeAsync(99);
      expect(record.started, row.name).toBe(startedBefore);
      await vi.advanceTimersByTimeAsync(1);
      expect(record.started - startedBefore, row.name).toBe(row.written);
    }
  });
});
