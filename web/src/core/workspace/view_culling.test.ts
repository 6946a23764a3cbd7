import { describe, expect, it } from 'vitest';
import { cull_stacks, first_screen_stacks, k_culling_threshold, type Box } from './view_culling';

const box = (left: number, top: number, width = 100, height = 50): Box => ({ left, top, right: left + width, bottom: top + height });
const stacks = new Map([
  ['in', box(100, 100)],
  ['margin', box(1150, 100)],
  ['far', box(3000, 100)],
  ['above', box(100, -300)],
]);
const visible = box(0, 0, 1000, 600);

describe('view culling', () => {
  it.each([
    ['draws every stack of a small workspace', { blocks: k_culling_threshold - 1, scale: 1 }, false, ['in', 'margin', 'far', 'above']],
    ['draws stacks within 160 screen pixels of the view', { blocks: k_culling_threshold, scale: 1 }, false, ['in', 'margin']],
    ['widens the margin in workspace units when zoomed out', { blocks: 5000, scale: 0.6 }, false, ['in', 'margin', 'above']],
    ['shows the overview instead below scale 0.55', { blocks: 5000, scale: 0.5 }, true, []],
  ])('%s', (_, view, overview, drawn) => {
    const decision = cull_stacks(stacks, { visible, ...view });
    expect(decision.overview).toBe(overview);
    expect([...decision.drawn]).toEqual(drawn);
  });
});

describe('first screen of a load', () => {
  const at = (x: number, y: number) => ({ x, y });
  it.each([
    ['ends with the last stack put in the view', [at(10, 10), at(3000, 10), at(500, 300), at(10, 2000)], 1, 3],
    ['counts a stack put within the overscan margin', [at(3000, 10), at(1150, 10)], 1, 2],
    ['widens the margin when zoomed out', [at(10, 10), at(1250, 10)], 0.6, 2],
    ['is empty when every stack is put elsewhere', [at(-400, 10), at(10, 900)], 1, 0],
    ['is empty below the overview scale', [at(10, 10)], 0.5, 0],
  ])('%s', (_, places, scale, count) => {
    expect(first_screen_stacks(places, visible, scale)).toBe(count);
  });
});
