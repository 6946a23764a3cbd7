import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { k_invalid_preproof, read_preproof_answer, schedule_target_preproof, type PreproofHooks } from './target_preproof';

const valid = {
  fqbn: 'arduino:avr:uno',
  coreVersion: '1.8.6',
  toolchainKey: 'k'.repeat(64),
  source: 'strong-content',
  elapsedMs: 12,
  cacheHit: false,
};

describe('read_preproof_answer', () => {
  it('accepts the core answer and reads cacheHit only from an exact true', () => {
    expect(read_preproof_answer(valid)).toEqual(valid);
    expect(read_preproof_answer({ ...valid, cacheHit: true }).cacheHit).toBe(true);
    expect(read_preproof_answer({ ...valid, cacheHit: 'true' }).cacheHit).toBe(false);
    expect(read_preproof_answer({ ...valid, fqbn: `a:b:${'c'.repeat(2044)}` }).fqbn).toHaveLength(2048);
  });

  it('refuses anything else', () => {
    const bad: unknown[] = [
      null,
      [valid],
      'arduino:avr:uno',
      { ...valid, fqbn: 'arduino:avr' },
      { ...valid, fqbn: `a:b:${'c'.repeat(2045)}` },
      { ...valid, coreVersion: 'v'.repeat(129) },
      { ...valid, toolchainKey: 'k'.repeat(8193) },
      { ...valid, toolchainKey: 7 },
      { ...valid, source: 'disk' },
      { ...valid, elapsedMs: -1 },
      { ...valid, elapsedMs: 1.5 },
      { ...valid, elapsedMs: 2 ** 53 },
      { ...valid, elapsedMs: '3' },
    ];
    for (const answer of bad) expect(() => read_preproof_answer(answer), JSON.stringify(answer)).toThrow(k_invalid_preproof);
  });
});

describe('schedule_target_preproof', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function hooks(answer: () => Promise<unknown>) {
    const calls: Array<[string, string | null]> = [];
    const ready: unknown[] = [];
    const skipped: unknown[] = [];
    const made: PreproofHooks = {
      invoke: (fqbn, id) => {
        calls.push([fqbn, id]);
        return answer();
      },
      ready: (proof) => ready.push(proof),
      skipped: (error) => skipped.push(error),
    };
    return { made, calls, ready, skipped };
  }

  it('proves 50 ms after a change; a newer change cancels the timer and a stale answer is dropped', async () => {
    let resolve: (value: unknown) => void = () => {};
    const h = hooks(() => new Promise((done) => (resolve = done)));
    const first = schedule_target_preproof({ fqbn: 'arduino:avr:uno', boardPackageId: null, optionsState: 'ready' }, h.made);
    await vi.advanceTimersByTimeAsync(49);
    first();
    const second = schedule_target_preproof({ fqbn: 'arduino:avr:nano', boardPackageId: 'avr', optionsState: 'ready' }, h.made);
    await vi.advanceTimersByTimeAsync(50);
    expect(h.calls).toEqual([['arduino:avr:nano', 'avr']]);
    second();
    resolve(valid);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.ready).toEqual([]);
    expect(h.skipped).toEqual([]);
  });

  it('reports a current answer, a malformed one as skipped, and waits while options are not settled', async () => {
    const good = hooks(() => Promise.resolve(valid));
    schedule_target_preproof({ fqbn: 'arduino:avr:uno', boardPackageId: null, optionsState: 'ready' }, good.made);
    await vi.advanceTimersByTimeAsync(50);
    expect(good.ready).toEqual([valid]);

    const bad = hooks(() => Promise.resolve({ ...valid, source: 'guess' }));
    schedule_target_preproof({ fqbn: 'arduino:avr:uno', boardPackageId: null, optionsState: 'ready' }, bad.made);
    await vi.advanceTimersByTimeAsync(50);
    expect(String(bad.skipped[0])).toContain(k_invalid_preproof);

    const waiting = hooks(() => Promise.resolve(valid));
    schedule_target_preproof({ fqbn: 'arduino:avr:uno', boardPackageId: null, optionsState: 'loading' }, waiting.made);
    schedule_target_preproof({ fqbn: 'arduino:avr:uno', boardPackageId: null, optionsState: 'unverified' }, waiting.made);
    await vi.advanceTimersByTimeAsync(100);
    expect(waiting.calls).toEqual([]);
  });
});
