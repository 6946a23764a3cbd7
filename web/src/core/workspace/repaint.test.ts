import { describe, expect, it } from 'vitest';
import { animation_runs, animation_stops, block_family, block_paint, body_paint, contrast, field_box, readable } from './repaint';
import { k_skin_ids } from './skins';

describe('block families', () => {
  it.each([
    ['play_tone', 'sound'],
    ['wifi_connect', 'network'],
    ['ble_scan', 'network'],
    ['table_reader', null],
    ['control_delay', 'time'],
    ['controls_setup_custom', 'hat'],
    ['controls_loop_custom', 'loop'],
    ['controls_if', 'logic'],
    ['serial_print', 'serial'],
    ['write_digital', 'hardware'],
    ['DHT_Sensor_read', 'hardware'],
    ['text_join', 'text'],
    ['math_number', 'math'],
    ['lists_create', 'variable'],
  ])('%s is %s', (type, family) => {
    expect(block_family(type)).toBe(family);
  });
});

describe('block paint', () => {
  it('paints mono families grey and sensors in the hardware colour', () => {
    expect(block_paint('mono', 'sensor_read', '#ff0000', false)).toMatchObject({ fill: '#737f86', label: '#05070b' });
    for (const type of ['controls_if', 'math_number', 'my_custom_thing']) {
      const [r, g, b] = block_paint('mono', type, '#e11d48', false).fill.match(/[0-9a-f]{2}/g)!.map((hex) => parseInt(hex, 16));
      expect(Math.max(r, g, b) - Math.min(r, g, b)).toBeLessThan(40);
    }
  });

  it('keeps every label readable at 4.5:1 in every skin, for blocks and shadows', () => {
    for (const skin of k_skin_ids) {
      for (const [type, base] of [['controls_if', '#5b6fbe'], ['custom_block', '#f6e05e'], ['custom_block', '#1a202c'], ['math_number', '#20b2aa']]) {
        for (const shadow of [false, true]) {
          const paint = block_paint(skin, type, base, shadow, '#ffd54f');
          expect(contrast(paint.fill, paint.label), `${skin} ${type} ${base} ${shadow}`).toBeGreaterThanOrEqual(4.5);
        }
      }
    }
  });

  it('lightens a pastel family colour only as far as the dark label needs', () => {
    const fill = readable('#6687cf', '#05070b');
    expect(contrast(fill, '#05070b')).toBeGreaterThanOrEqual(4.5);
    expect(contrast(readable(fill, '#05070b'), '#05070b')).toBe(contrast(fill, '#05070b'));
    expect(readable('#fffaf2', '#05070b')).toBe('#fffaf2');
  });

  it('leaves the original colours and field boxes as the library draws them', () => {
    expect(block_paint('original', 'controls_if', '#4169e1', false)).toMatchObject({ fill: '#4169e1', surface: '#4169e1', label: '#ffffff' });
    expect(block_paint('original', 'math_number', '#20b2aa', true, '#1a8f89').fill).toBe('#1a8f89');
    expect(field_box('original')).toBeNull();
    expect(field_box('arcade')).toEqual({ fill: '#101a2e', stroke: '#f8d36b', strokeWidth: 1.5, radius: 2 });
  });
});

describe('body paint', () => {
  it.each([
    ['original', 'flat'],
    ['pastel', 'flat'],
    ['sticker', 'pattern'],
    ['blueprint', 'pattern'],
    ['cyber', 'pattern'],
    ['forest', 'pattern'],
    ['arcade', 'gradient'],
    ['glass', 'gradient'],
    ['ember', 'gradient'],
  ] as const)('%s paints a %s body', (skin, kind) => {
    expect(body_paint(skin, '#3b82f6').kind).toBe(kind);
  });

  it('lays patterns and gradients on the surface the label was checked against', () => {
    const cyber = block_paint('cyber', 'serial_print', '#000000', false);
    expect(body_paint('cyber', cyber.fill)).toMatchObject({ kind: 'pattern', width: 6, height: 4, base: cyber.surface });
    expect(body_paint('blueprint', '#1d4ed8')).toMatchObject({ width: 12, height: 12, marks: [{ colour: '#bae6fd', opacity: 0.24 }, { colour: '#bae6fd' }] });
    expect(body_paint('arcade', '#e47c16')).toEqual({
      kind: 'gradient',
      diagonal: false,
      stops: [
        { offset: 0, colour: '#ffffff', opacity: 0.2 },
        { offset: 0.46, colour: '#e47c16', opacity: 1 },
        { offset: 0.51, colour: '#000000', opacity: 0.13 },
        { offset: 1, colour: '#000000', opacity: 0.26 },
      ],
    });
    expect(body_paint('sunset', '#d95d39')).toMatchObject({ diagonal: true });
  });

  it('runs a moving gradient there and back, standing still above 240 blocks or for reduced motion', () => {
    expect(animation_stops(['#a', '#b', '#c']).map((entry) => [entry.offset, entry.colour])).toEqual([
      [0, '#a'],
      [0.25, '#b'],
      [0.5, '#c'],
      [0.75, '#b'],
      [1, '#a'],
    ]);
    expect([animation_runs(240, false), animation_runs(241, false), animation_runs(10, true)]).toEqual([true, false, false]);
  });
});
