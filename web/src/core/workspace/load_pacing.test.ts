import { describe, expect, it } from 'vitest';
import { k_max_slice_ms, k_min_slice_ms, load_slice_ms } from './load_pacing';

describe('load pacing', () => {
  it.each([
    ['works one frame after a pause that cost nothing', 0, k_min_slice_ms],
    ['works one frame after a short pause', 1, k_min_slice_ms],
    ['works nine times as long as the page paused', 5, 45],
    ['still yields within the input budget after a long pause', 20, k_max_slice_ms],
  ])('%s', (_, pause, slice) => {
    expect(load_slice_ms(pause)).toBe(slice);
  });

  it.each([0, 5, 20])('works one frame after a yield for input, whatever the pause (%i ms)', (pause) => {
    expect(load_slice_ms(pause, true)).toBe(k_min_slice_ms);
  });
});
