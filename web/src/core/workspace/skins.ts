// Block skins: the stored choice, the block style colours of each skin and the editor chrome of
// light and dark mode. Colour arithmetic is per channel.

export const k_skin_key = 'zarn_blockly_visual_style';

export const k_skin_ids = [
  'original',
  'pastel',
  'arcade',
  'sticker',
  'neon',
  'mono',
  'blueprint',
  'glass',
  'cyber',
  'forest',
  'sunset',
  'candy',
  'prism',
  'aurora',
  'ember',
] as const;
export type SkinId = (typeof k_skin_ids)[number];

const k_old_ids: Record<string, SkinId> = { modern: 'pastel', classic: 'arcade', round: 'sticker' };

/** A stored skin id: the three old ids map to their successors, anything unknown is the original skin. */
export function normalize_skin(value: unknown): SkinId {
  if (typeof value !== 'string') return 'original';
  if (value in k_old_ids) return k_old_ids[value];
  return (k_skin_ids as readonly string[]).includes(value) ? (value as SkinId) : 'original';
}

export const k_block_style_names = [
  'hat_blocks',
  'logic_blocks',
  'loop_blocks',
  'math_blocks',
  'text_blocks',
  'procedure_blocks',
  'list_blocks',
  'variable_blocks',
  'variable_dynamic_blocks',
] as const;

const k_primaries: Record<SkinId, string> = {
  original: '#5B6FBE #4169E1 #20B2AA #6BAA16 #B9772A #8A57A5 #5F63B6 #C05078 #A74F91',
  pastel: '#8AA7E8 #7E9DEB #69C3C0 #B1D866 #F1B56C #B69AE1 #A2B0EA #EC9BB5 #DB9CCD',
  arcade: '#FF8A1F #FF9D27 #00B8B0 #A6CF19 #E6A800 #B34DE0 #6558DE #EC3C83 #D83B89',
  sticker: '#7791C7 #C97849 #70B7A9 #A4C95C #E5AC5A #B67898 #65A6A8 #D47F9B #C78CB4',
  neon: '#5E7BFF #3D8BFF #00D6C9 #B8E52B #FFC52E #D45CFF #8B6CFF #FF5CA8 #FF62D3',
  mono: '#94A3B8 #64748B #A1A1AA #D4D4D8 #A8A29E #A1A1AA #94A3B8 #B4B4B8 #A3A3A3',
  blueprint: '#1D4ED8 #2563EB #0E7490 #0369A1 #335C99 #3730A3 #1E5B9A #0F766E #1D648A',
  glass: '#4F74B8 #3B82C4 #2D9D8F #5D9C42 #C07A3E #7E5BB5 #5A6AC2 #B85284 #9E549B',
  cyber: '#0EA5E9 #38BDF8 #10B981 #84CC16 #F59E0B #A855F7 #6366F1 #EC4899 #D946EF',
  forest: '#4B7A5E #3F7278 #52824F #6F8A42 #9B754B #6F6289 #4D7588 #96616A #856078',
  sunset: '#D95D39 #B85070 #C96F28 #BA8123 #C65B4B #7B4E8E #965282 #C74968 #AC4E7E',
  candy: '#74C7B8 #7FB4F2 #8FD694 #C8DC6C #F7B47E #BC9CEB #9AAEF2 #F29BB9 #E39ED4',
  prism: '#EC4899 #38BDF8 #10B981 #84CC16 #F59E0B #A855F7 #6366F1 #F43F5E #D946EF',
  aurora: '#06B6D4 #3B82F6 #10B981 #14B8A6 #818CF8 #A855F7 #6366F1 #C084FC #38BDF8',
  ember: '#F97316 #F59E0B #EF4444 #EAB308 #FB923C #F43F5E #D97706 #EC4899 #FB7185',
};

type Rgb = [number, number, number];

export function parse_hex(hex: string): Rgb {
  const digits = hex.replace('#', '');
  return [0, 2, 4].map((at) => parseInt(digits.slice(at, at + 2), 16)) as Rgb;
}

export function to_hex(rgb: readonly number[]): string {
  return `#${rgb.map((channel) => Math.max(0, Math.min(255, Math.round(channel))).toString(16).padStart(2, '0')).join('')}`;
}

/** Colour a moved towards colour b by t, per channel, rounded and clamped. */
export function mix(a: string, b: string, t: number): string {
  const [from, to] = [parse_hex(a), parse_hex(b)];
  return to_hex(from.map((channel, index) => channel + (to[index] - channel) * t));
}

export interface BlockStyle {
  colourPrimary: string;
  colourSecondary: string;
  colourTertiary: string;
}

/** The nine block styles of a skin: its primary colour and two darker shades of it. */
export function skin_block_styles(skin: SkinId): Record<string, BlockStyle> {
  const primaries = k_primaries[skin].split(' ');
  return Object.fromEntries(
    k_block_style_names.map((name, index) => {
      const primary = primaries[index];
      return [name, { colourPrimary: primary, colourSecondary: mix(primary, '#000000', 0.15), colourTertiary: mix(primary, '#000000', 0.3) }];
    }),
  );
}

export type Mode = 'light' | 'dark';

/** The editor chrome of a mode, in the library's component style names. */
export function component_styles(mode: Mode): Record<string, string | number> {
  const dark = mode === 'dark';
  return {
    workspaceBackgroundColour: dark ? '#0b1220' : '#fbfcfe',
    toolboxBackgroundColour: dark ? '#111827' : '#f2f5f8',
    toolboxForegroundColour: dark ? '#cbd5e1' : '#475569',
    flyoutBackgroundColour: dark ? '#111827' : '#f2f5f8',
    flyoutForegroundColour: dark ? '#cbd5e1' : '#475569',
    flyoutOpacity: 0.98,
    scrollbarColour: dark ? '#526177' : '#aebdcb',
    scrollbarOpacity: dark ? 0.72 : 0.58,
    insertionMarkerColour: dark ? '#2dd4bf' : '#14b8a6',
    insertionMarkerOpacity: dark ? 0.38 : 0.32,
    cursorColour: dark ? '#2dd4bf' : '#14b8a6',
    markerColour: dark ? '#5eead4' : '#0f766e',
    selectedGlowColour: dark ? '#facc15' : '#14b8a6',
    selectedGlowOpacity: dark ? 0.5 : 0.3,
  };
}

export const k_skin_font = {
  family: '"Inter", "Segoe UI", "Microsoft YaHei", "Roboto", Helvetica, Arial, sans-serif',
  weight: 'bold',
  size: 12,
};

export function theme_name(skin: SkinId, mode: Mode): string {
  return `zarn_${skin}_${mode}`;
}
