import { describe, expect, it } from 'vitest';
import { create_regeneration_scheduler, type SchedulerClock } from './regeneration';

// A manual clock: timers fire only when the test advances time.
function manual_clock() {
  let now = 0;
  let timers: { at: number; callback: () => void; id: number }[] = [];
  let next = 0;
  const clock: SchedulerClock = {
    now: () => now,
    set: (callback, ms) => {
      timers.push({ at: now + ms, callback, id: ++next });
      return next;
    },
    clear: (id) => {
      timers = timers.filter((timer) => timer.id !== id);
    },
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const due = timers.filter((timer) => timer.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      timers = timers.filter((timer) => timer !== due);
      now = due.at;
      due.callback();
    }
    now = end;
  };
  return { clock, advance };
}

describe('regeneration scheduler', () => {
  it('runs once 160 ms after the last of ten edits within 900 ms', () => {
    const { clock, advance } = manual_clock();
    const runs: number[] = [];
    const scheduler = create_regeneration_scheduler(() => runs.push(clock.now()), { clock });
    for (let edit = 0; edit < 10; edit += 1) {
      scheduler.schedule();
      advance(90);
    }
    // The tenth edit came at 810 ms; the burst's first edit was at 0, so the deadline is 1000 ms.
    advance(1000);
    expect(runs).toEqual([970]);
  });

  it('runs at least once a second under a continuous stream of edits', () => {
    const { clock, advance } = manual_clock();
    const runs: number[] = [];
    const scheduler = create_regeneration_scheduler(() => runs.push(clock.now()), { clock });
    for (let edit = 0; edit < 30; edit += 1) {
      scheduler.schedule();
      advance(100);
    }
    expect(runs).toEqual([1000, 2000, 3000]);
  });

  it('waits for a drag to end, and flush, cancel and dispose act at once', () => {
    const { clock, advance } = manual_clock();
    let dragging = true;
    let runs = 0;
    const scheduler = create_regeneration_scheduler(() => (runs += 1), { clock, isDragging: () => dragging });
    scheduler.schedule();
    advance(500);
    expect([runs, scheduler.pending()]).toEqual([0, true]);
    dragging = false;
    advance(100);
    expect([runs, scheduler.pending()]).toEqual([1, false]);
    scheduler.schedule();
    scheduler.flush();
    expect(runs).toBe(2);
    scheduler.schedule();
    scheduler.cancel();
    advance(2000);
    expect(runs).toBe(2);
    scheduler.dispose();
    scheduler.schedule();
    advance(2000);
    expect(runs).toBe(2);
  });
});
