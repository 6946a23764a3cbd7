import { describe, expect, it } from 'vitest';
import { block_family, block_paint, contrast, field_box, readable } from './repaint';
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
    expect(block_paint('mono', 'sensor_read', '#ff0000', false)).toEqual({ fill: '#737f86', label: '#05070b' });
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
    expect(block_paint('original', 'controls_if', '#4169e1', false)).toEqual({ fill: '#4169e1', label: '#ffffff' });
    expect(block_paint('original', 'math_number', '#20b2aa', true, '#1a8f89').fill).toBe('#1a8f89');
    expect(field_box('original')).toBeNull();
    expect(field_box('arcade')).toEqual({ fill: '#101a2e', stroke: '#f8d36b', strokeWidth: 1.5, radius: 2 });
  });
});
