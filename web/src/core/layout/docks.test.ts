import { describe, expect, it } from 'vitest';
import {
  ai_panel_hides_code_dock,
  ai_panel_range,
  code_dock_range,
  code_range_beside_ai,
  console_range,
  console_toggled_height,
  dragged_size,
  health_dock_drawn_width,
  read_console_height,
  read_ai_panel_width,
  read_health_dock_width,
  read_view_mode,
  size_for_key,
} from './docks';

describe('stored layout values', () => {
  it.each([
    ['50', 168],
    ['3001', 168],
    ['abc', 168],
    ['', 168],
    [null, 168],
    ['100', 100],
    ['420', 420],
  ])('console height %j reads as %d', (stored, expected) => {
    expect(read_console_height(stored)).toBe(expected);
  });
  it('reads the health dock width within 280..640 only', () => {
    expect(read_health_dock_width('279')).toBe(350);
    expect(read_health_dock_width('640')).toBe(640);
    expect(read_health_dock_width('NaN')).toBe(350);
    expect(read_ai_panel_width(null)).toBe(360);
    expect(read_ai_panel_width('720')).toBe(720);
    expect(read_ai_panel_width('721')).toBe(360);
  });
  it('reads an unknown view mode as simple', () => {
    expect(read_view_mode('engineering')).toBe('engineering');
    expect(read_view_mode('expert')).toBe('simple');
  });
});

describe('code dock', () => {
  it('resizes between 260 and 640 in a main area 1000 px wide', () => {
    expect(code_dock_range(1000, 0)).toEqual({ min: 260, max: 640 });
  });
  it('is held at 140 in a main area 500 px wide', () => {
    expect(code_dock_range(500, 0)).toEqual({ min: 140, max: 140 });
  });
  it('gives way to the health dock and never goes negative', () => {
    expect(code_dock_range(1000, 350)).toEqual({ min: 260, max: 290 });
    expect(code_dock_range(300, 0)).toEqual({ min: 0, max: 0 });
    expect(code_dock_range(3000, 0).max).toBe(900);
  });
});

describe('health dock', () => {
  it('is drawn at most 44 % of the window and never under 280', () => {
    expect(health_dock_drawn_width(640, 1000)).toBe(440);
    expect(health_dock_drawn_width(400, 500)).toBe(280);
    expect(health_dock_drawn_width(350, 2000)).toBe(350);
  });
});

describe('console dock', () => {
  it('is held at 120 in a main area 400 px high', () => {
    const range = console_range(400);
    expect(range).toEqual({ min: 120, max: 120 });
    expect(dragged_size(120, 80, range)).toBe(120);
    expect(size_for_key('ArrowUp', 120, range)).toBe(120);
  });
  it('toggles between the default and a tall height', () => {
    expect(console_toggled_height(168, 1000)).toBe(420);
    expect(console_toggled_height(300, 1000)).toBe(168);
    expect(console_toggled_height(168, 500)).toBe(200);
  });
});

describe('resize keys', () => {
  const range = { min: 100, max: 300 };
  it.each([
    ['Home', 200, 100],
    ['End', 200, 300],
    ['ArrowLeft', 200, 220],
    ['ArrowUp', 290, 300],
    ['ArrowRight', 200, 180],
    ['ArrowDown', 110, 100],
    ['Enter', 200, null],
  ])('%s from %d gives %j', (key, size, expected) => {
    expect(size_for_key(key, size, range)).toBe(expected);
  });
});

describe('beside the AI panel', () => {
  // main width, code dock range, code dock drawn → the code dock's range and the panel's.
  it.each([
    ['1280 px: the code dock and then the panel give way to their minimums', 1280, 260, { min: 260, max: 260 }, { min: 300, max: 300 }],
    ['1920 px: both keep their defaults and may grow', 1920, 340, { min: 260, max: 900 }, { min: 300, max: 720 }],
    ['1024 px: the code dock and the panel stay at their minimums', 1024, 260, { min: 260, max: 260 }, { min: 300, max: 300 }],
    ['a closed code dock leaves its room to the panel', 1280, 0, { min: 260, max: 260 }, { min: 300, max: 560 }],
  ])('%s', (_name, main, drawn, code, ai) => {
    expect(code_range_beside_ai(main, code_dock_range(main, 0))).toEqual(code);
    expect(ai_panel_range(main, drawn)).toEqual(ai);
  });
});

describe('opening the AI panel', () => {
  // The main area's width → whether the code dock is hidden, so that the blocks keep their room.
  it.each([
    [800, true],
    [900, true],
    [1279, true],
    [1280, false],
    [1920, false],
  ])('at %i px hides the code dock: %s', (main, hides) => {
    expect(ai_panel_hides_code_dock(main, code_dock_range(main, 0))).toBe(hides);
  });
});
