import { describe, expect, it } from 'vitest';

import { core_readiness, read_bundled_index } from './core_readiness';
import { parse_board_text, platform_of_board_text } from '../board_text/board_text';

describe('core readiness', () => {
  const bundled = { indexUrl: 'file:///opt/zarn/resources/packages/package_zarn_avr_index.json', cores: ['arduino:avr'], versions: { 'arduino:avr': ['1.8.6'] } };

  it('is ready only with the board core installed, and offers the bundled package for its own cores', () => {
    const rows: [string, readonly string[] | null, typeof bundled | null, string][] = [
      ['arduino:avr:uno', null, bundled, 'unknown'],
      ['arduino:avr:uno', [], bundled, 'installable'],
      ['arduino:avr:nano:cpu=atmega328old', ['arduino:avr'], bundled, 'installed'],
      ['esp32:esp32:esp32', ['arduino:avr'], bundled, 'missing'],
      ['arduino:avr:uno', [], null, 'missing'],
      ['', ['arduino:avr'], bundled, 'missing'],
    ];
    for (const [fqbn, installed, index, expected] of rows) expect(core_readiness(parse_board_text(fqbn), installed, index), `${fqbn} ${JSON.stringify(installed)}`).toBe(expected);
    expect(platform_of_board_text('arduino:avr:nano:cpu=atmega328')).toBe('arduino:avr');
  });

  it('reads the bundled index answer, and nothing from another shape', () => {
    expect(read_bundled_index({ indexUrl: 'file:///x.json', cores: ['arduino:avr', 3] })).toEqual({ indexUrl: 'file:///x.json', cores: ['arduino:avr'], versions: { 'arduino:avr': [] } });
    expect(read_bundled_index({ indexUrl: 'file:///x.json', cores: ['arduino:avr'], versions: { 'arduino:avr': ['1.8.6', 7], 'x:y': ['1'] } })).toEqual({ indexUrl: 'file:///x.json', cores: ['arduino:avr'], versions: { 'arduino:avr': ['1.8.6'] } });
    expect(read_bundled_index(null)).toBeNull();
    expect(read_bundled_index({ indexUrl: 'file:///x.json' })).toBeNull();
  });
});
