import { describe, expect, it } from 'vitest';
import { mix, normalize_skin, skin_block_styles } from './skins';

describe('skins', () => {
  it.each([
    ['modern', 'pastel'],
    ['classic', 'arcade'],
    ['round', 'sticker'],
    ['candy', 'candy'],
    ['neon-x', 'original'],
    [null, 'original'],
  ])('stored %s opens as %s', (stored, skin) => {
    expect(normalize_skin(stored)).toBe(skin);
  });

  it('gives each style the primary colour of its place and darker shades', () => {
    const styles = skin_block_styles('pastel');
    expect(styles.hat_blocks.colourPrimary).toBe('#8AA7E8');
    expect(styles.variable_dynamic_blocks.colourPrimary).toBe('#DB9CCD');
    expect(styles.logic_blocks.colourSecondary).toBe(mix('#7E9DEB', '#000000', 0.15));
    expect(mix('#000000', '#ffffff', 0.5)).toBe('#808080');
  });
});
