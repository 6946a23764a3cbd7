import { describe, expect, it } from 'vitest';

import { builtin_pins } from './builtin_pins';

describe('built-in pins', () => {
  it.each([
    ['esp32:esp32:esp32c5', 22],
    ['esp32:esp32:esp32c6', 23],
    ['esp32:esp32:esp32c3', 15],
    ['esp32:esp32:esp32s3', 36],
    ['esp32:esp32:esp32s2', 35],
    ['esp32:esp32:esp32', 26],
    ['arduino:avr:uno', 20],
    ['arduino:avr:diecimila', 20],
    ['arduino:avr:nano:cpu=atmega328', 22],
    ['arduino:avr:mega', 70],
  ])('%s has %i distinct pins', (fqbn, count) => {
    const pins = builtin_pins(fqbn);
    expect(pins).toHaveLength(count);
    expect(new Set(pins.map((pin) => pin.value)).size).toBe(count);
  });

  it('uses plain tokens as values', () => {
    expect(builtin_pins('arduino:avr:nano').slice(12, 15)).toEqual([
      { label: 'D12 (MISO)', value: '12' },
      { label: 'D13 (SCK, LED)', value: '13' },
      { label: 'A0', value: 'A0' },
    ]);
    expect(builtin_pins('vendor:arch:unknown')).toEqual([]);
  });
});
