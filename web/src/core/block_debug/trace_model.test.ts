import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import { format_interval, frames_per_second, trace_limits, TraceModel } from './trace_model';

describe('trace model', () => {
  it('counts coverage, keeps the path with 32-bit wrap-around and starts over on a restart', () => {
    const model = new TraceModel(['a', 'b', 'a', 'c'], 2);
    expect(model.accept('a', 4294967000, true, 0)).toBe(true);
    expect(model.accept('b', 704, true, 10)).toBe(true);
    expect(model.accept('zz', 800, false, 20)).toBe(false);
    expect(model.accept(null, 900, false, 30)).toBe(false);
    const snapshot = model.snapshot();
    expect(snapshot).toMatchObject({ runNumber: 1, tracked: 3, covered: 2, sampledHits: 2, omitted: 2, unknownEvents: 2, current: 'b' });
    expect(snapshot.coverage).toBeCloseTo(66.667, 2);
    expect(snapshot.transitions).toEqual([
      { from: null, to: 'a', sinceUs: null },
      { from: 'a', to: 'b', sinceUs: 1000 },
    ]);
    model.restart();
    expect(model.snapshot()).toMatchObject({ runNumber: 2, covered: 0, sampledHits: 0, transitions: [], current: null });
  });

  it('takes at most 60 later hits a second but every first hit', () => {
    const model = new TraceModel(['a', 'b'], 0);
    model.accept('a', 0, true, 0);
    const taken = Array.from({ length: 100 }, (_, i) => model.accept('a', i, false, 1 + i)).filter(Boolean).length;
    expect(taken).toBe(59);
    expect(model.accept('b', 0, true, 200)).toBe(true);
    expect(model.accept('a', 0, false, 1500)).toBe(true);
    expect(model.snapshot().limitedEvents).toBe(41);
    const transitions = model.snapshot().transitions;
    expect(transitions.length).toBe(32);
    expect(transitions.at(-1)).toMatchObject({ from: 'b', to: 'a' });
  });

  it('keeps limits in range and formats intervals', () => {
    expect(trace_limits({ trackedBlocks: 500, sampleEvery: 0, minIntervalMs: 33.4 })).toEqual({ trackedBlocks: 128, sampleEvery: 1, minIntervalMs: 33 });
    expect(frames_per_second(trace_limits())).toBe(25);
    expect([null, 999, 1000, 999_949, 1_000_000, 12_345_678].map((us) => format_interval(us, translator('zh-CN')))).toEqual([
      '本段起点',
      '999 µs',
      '1.0 ms',
      '999.9 ms',
      '1.00 s',
      '12.35 s',
    ]);
  });
});
