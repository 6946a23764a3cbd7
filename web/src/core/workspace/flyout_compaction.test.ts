import { describe, expect, it } from 'vitest';
import { compact_flyout_scale, flyout_item_offset } from './flyout_compaction';

describe('flyout compaction', () => {
  it.each([
    [1, 200, 0.84],
    [0.5, 200, 0.5],
    [1, 380, 0.84],
    [1, 420, 0.75],
    [1, 900, 0.7],
    [0.4, 900, 0.7],
  ])('workspace scale %s with a widest item of %s gives %s', (scale, widest, expected) => {
    expect(compact_flyout_scale(scale, widest)).toBeCloseTo(expected, 10);
  });

  it('moves items down by 40 pixels at the scale, taken as at least 0.65', () => {
    expect([flyout_item_offset(1), flyout_item_offset(0.84), flyout_item_offset(0.5)]).toEqual([40, 48, 62]);
  });
});
