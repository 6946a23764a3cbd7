import { describe, expect, it } from 'vitest';
import { next_in_cycle } from './dialog_focus';

describe('next_in_cycle', () => {
  // count, position now (-1: outside), backwards, where the focus goes
  const k_cases: [number, number, boolean, number][] = [
    [3, 0, false, 1],
    [3, 2, false, 0],
    [3, 0, true, 2],
    [3, 1, true, 0],
    [3, -1, false, 0],
    [3, -1, true, 2],
    [1, 0, false, 0],
    [1, 0, true, 0],
    [0, -1, false, -1],
  ];
  it.each(k_cases)('%i stops, at %i, backwards %s: %i', (count, at, backwards, next) => {
    expect(next_in_cycle(count, at, backwards)).toBe(next);
  });
});
