// The colours a skin paints a rendered block with: a colour per block family (or the block's own
// colour transformed in HSL), always dark or light enough for the skin's label colour to stay
// readable, and the skin's field boxes.

import { mix, parse_hex, to_hex, type SkinId } from './skins';

export const k_families = ['hat', 'logic', 'loop', 'hardware', 'time', 'text', 'math', 'variable', 'network', 'serial', 'sound'] as const;
export type Family = (typeof k_families)[number];

const word = (...names: string[]) => new RegExp(`(?:^|[^a-z0-9])(?:${names.join('|')})(?:$|[^a-z0-9])`);
const any = (...parts: string[]) => (type: string) => parts.some((part) => type.includes(part));

// The first matching rule wins.
const k_family_rules: [Family, (type: string) => boolean][] = [
  ['sound', any('tone', 'buzzer', 'music', 'sound', 'speaker', 'melody', 'note')],
  ['network', (type) => any('wifi', 'network', 'http', 'mqtt', 'bluetooth', 'websocket', 'ethernet')(type) || word('ble', 'rf24', 'nrf24').test(type)],
  ['time', any('delay', 'wait', 'millis', 'micros', 'timer', 'timing', 'clock', 'time_')],
  ['hat', any('setup', 'start', 'event', 'when_', 'hat')],
  ['loop', (type) => any('repeat', 'while', 'foreach', 'for_each', 'controls_for', 'controls_flow', 'loop_')(type) || word('loop').test(type)],
  ['logic', any('controls_if', 'logic_', 'compare', 'boolean', 'condition', 'switch', 'case_')],
  ['serial', any('serial', 'uart')],
  ['hardware', any('pin', 'digital', 'analog', 'pwm', 'i2c', 'spi', 'wire', 'sensor', 'motor', 'servo', 'relay', 'mpu', 'oled', 'dht', 'ultrasonic', 'zarn_hw', 'zarn_common', 'gpio', 'led')],
  ['text', any('text', 'string', 'char')],
  ['math', any('math', 'number', 'random', 'constrain', 'map_range')],
  ['variable', any('variable', 'list', 'array')],
];

export function block_family(type: string): Family | null {
  const lowered = type.toLowerCase();
  return k_family_rules.find(([, matches]) => matches(lowered))?.[0] ?? null;
}

type PaintedSkin = Exclude<SkinId, 'original'>;

// Family colours in the order of k_families.
const k_palettes: Record<PaintedSkin, string> = {
  pastel: '#52ae8d #6687cf #9272c0 #4f9f9b #b9831f #d48652 #84ac48 #ce6f95 #589ac8 #5f88c5 #cb688e',
  arcade: '#efb300 #e47c16 #d87012 #008e89 #dfa000 #bb3bc7 #78b82c #b63abb #237dd0 #008b91 #a92aa7',
  sticker: '#6679aa #627caf #825493 #4d8581 #a97925 #b86f3d #6f8f41 #aa5576 #56829b #4d8188 #a95774',
  neon: '#6778e8 #3475da #9852db #00aaa3 #d7a51e #dd6543 #96bd21 #dc4c91 #2797d5 #009fbd #bf4bd8',
  mono: '#8794a7 #66758a #8a8f99 #737f86 #a8a29a #928b83 #a7adb2 #8d8992 #75848e #6e7e86 #91868e',
  blueprint: '#1d4ed8 #2563eb #0e7490 #0f766e #0369a1 #335c99 #1d648a #3730a3 #1e5b9a #0284c7 #4338ca',
  glass: '#4f74b8 #3b82c4 #2d9d8f #338d8c #c07a3e #4c8f83 #5d9c42 #b85284 #3f76c2 #496ec2 #9e549b',
  cyber: '#0ea5e9 #38bdf8 #10b981 #06b6d4 #f59e0b #22d3ee #84cc16 #ec4899 #6366f1 #3b82f6 #a855f7',
  forest: '#4b7a5e #3f7278 #52824f #41766e #9b754b #588267 #6f8a42 #96616a #4d7588 #466c7c #856078',
  sunset: '#d95d39 #b85070 #c96f28 #a85460 #ba8123 #c65b4b #b57b2c #c74968 #7b4e8e #965282 #ac4e7e',
  candy: '#74c7b8 #7fb4f2 #8fd694 #77c9c6 #f6c86e #f7b47e #c8dc6c #f29bb9 #9aaef2 #8bbdf2 #bc9ceb',
  prism: '#ec4899 #38bdf8 #10b981 #06b6d4 #f59e0b #22d3ee #84cc16 #f43f5e #6366f1 #3b82f6 #a855f7',
  aurora: '#06b6d4 #3b82f6 #10b981 #14b8a6 #6366f1 #22d3ee #34d399 #a855f7 #38bdf8 #60a5fa #c084fc',
  ember: '#f97316 #f59e0b #ef4444 #fb923c #eab308 #f43f5e #d97706 #ec4899 #fb7185 #ea580c #e11d48',
};

export function family_colour(skin: PaintedSkin, family: Family): string {
  return k_palettes[skin].split(' ')[k_families.indexOf(family)];
}

const k_dark_label = '#05070b';
const k_light_label = '#ffffff';
const k_dark_labels = new Set<SkinId>(['pastel', 'mono', 'candy']);

/** WCAG 2 relative luminance. */
export function luminance(hex: string): number {
  const [r, g, b] = parse_hex(hex).map((channel) => {
    const c = channel / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

/** The skin's label colour on a surface; the original skin takes black or white, whichever contrasts more. */
export function label_colour(skin: SkinId, surface: string): string {
  if (skin === 'original') return contrast(surface, '#000000') >= contrast(surface, k_light_label) ? '#000000' : k_light_label;
  return k_dark_labels.has(skin) ? k_dark_label : k_light_label;
}

/** The colour moved towards black (light labels) or white (dark labels) until the label reads at 4.5:1. */
export function readable(colour: string, label: string): string {
  const towards = luminance(label) > 0.5 ? '#000000' : '#ffffff';
  let result = colour;
  for (let step = 0; step < 24 && contrast(result, label) < 4.5; step += 1) result = mix(result, towards, 0.055);
  return result;
}

type Hsl = [h: number, s: number, l: number];

function to_hsl(hex: string): Hsl {
  const [r, g, b] = parse_hex(hex).map((channel) => channel / 255);
  const [max, min] = [Math.max(r, g, b), Math.min(r, g, b)];
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  const h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return [h * 60, s, l];
}

function from_hsl([h, s, l]: Hsl): string {
  const hue = (((h % 360) + 360) % 360) / 360;
  if (s === 0) return to_hex([l * 255, l * 255, l * 255]);
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const channel = (t: number) => {
    const u = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
    if (u < 1 / 6) return p + (q - p) * 6 * u;
    if (u < 1 / 2) return q;
    if (u < 2 / 3) return p + (q - p) * (2 / 3 - u) * 6;
    return p;
  };
  return to_hex([channel(hue + 1 / 3), channel(hue), channel(hue - 1 / 3)].map((value) => value * 255));
}

const within = (value: number, low = 0, high = 1) => Math.min(high, Math.max(low, value));

const vivid = ([h, s, l]: Hsl): Hsl => [h, within(Math.max(s, 0.62) * 1.38, 0.6, 0.94), within(l + 0.04, 0.42, 0.66)];

// How each skin turns a colour of a block without family into its own look.
const k_transforms: Record<PaintedSkin, (colour: Hsl) => string> = {
  pastel: ([h, s, l]) => mix(from_hsl([h, within(s * 0.68), within(l + 0.14, 0.38, 0.84)]), '#ffffff', 0.16),
  arcade: ([h, s, l]) => from_hsl([h, within(Math.max(s, 0.52) * 1.34), within(l * 0.82, 0.28, 0.64)]),
  sticker: ([h, s, l]) => mix(from_hsl([h + 5, within(s * 0.78), within(l + 0.08, 0.38, 0.78)]), '#fff8e8', 0.13),
  neon: ([h, s, l]) => from_hsl([h, within(Math.max(s, 0.58) * 1.52), within(l + (l < 0.5 ? 0.08 : 0.01), 0.42, 0.72)]),
  mono: ([h, , l]) => from_hsl([h, 0, within(l * 0.88 + 0.08, 0.28, 0.78)]),
  blueprint: ([h, s, l]) => from_hsl([205 + ((h % 360) - 180) * 0.14, within(Math.max(s, 0.45) * 0.85, 0.42, 0.78), within(l * 0.72, 0.28, 0.46)]),
  glass: ([h, s, l]) => from_hsl([h, within(s * 0.74, 0.28, 0.68), within(l * 0.92, 0.34, 0.56)]),
  cyber: ([h, s, l]) => from_hsl([h, within(Math.max(s, 0.65) * 1.45, 0.65, 0.96), within(l + 0.04, 0.44, 0.66)]),
  forest: ([h, s, l]) => mix(from_hsl([h, within(s * 0.52, 0.18, 0.44), within(l * 0.86, 0.3, 0.5)]), '#4a7058', 0.22),
  sunset: ([h, s, l]) => mix(from_hsl([(h * 0.45 + 16) % 360, within(Math.max(s, 0.46) * 0.88, 0.42, 0.76), within(l * 0.84, 0.32, 0.52)]), '#d95d39', 0.24),
  candy: ([h, s, l]) => mix(from_hsl([h, within(Math.max(s, 0.48) * 0.82, 0.42, 0.82), within(l + 0.2, 0.62, 0.86)]), '#ffffff', 0.14),
  prism: (colour) => from_hsl(vivid(colour)),
  aurora: (colour) => from_hsl(vivid(colour)),
  ember: (colour) => from_hsl(vivid(colour)),
};

const k_shadow_mix: Record<PaintedSkin, number> = {
  pastel: 0.26, arcade: 0.3, sticker: 0.28, neon: 0.34, mono: 0.22, blueprint: 0.3, glass: 0.26,
  cyber: 0.36, forest: 0.26, sunset: 0.28, candy: 0.22, prism: 0.36, aurora: 0.34, ember: 0.36,
};

// The colour a label sits on: patterned and animated skins darken or tint the family colour.
const k_surface_mix: Partial<Record<PaintedSkin, [string, number]>> = {
  neon: ['#030a1a', 0.36],
  cyber: ['#050a14', 0.56],
  prism: ['#080c18', 0.58],
  aurora: ['#071626', 0.42],
  ember: ['#160a0e', 0.54],
  blueprint: ['#0a1c40', 0.28],
  arcade: ['#000000', 0.12],
  mono: ['#000000', 0.06],
};

export function surface_of(skin: SkinId, colour: string): string {
  const surface = skin === 'original' ? undefined : k_surface_mix[skin];
  return surface ? mix(colour, surface[0], surface[1]) : colour;
}

export interface BlockPaint {
  /** The family colour, made readable. */
  fill: string;
  /** What the label sits on: the fill, or the fill mixed as the skin paints its body. */
  surface: string;
  label: string;
  accent: string;
}

const k_strong_accent = new Set<SkinId>(['neon', 'cyber', 'prism', 'aurora', 'ember']);

function paint_of(skin: SkinId, fill: string, label: string): BlockPaint {
  return { fill, surface: surface_of(skin, fill), label, accent: mix(fill, '#ffffff', k_strong_accent.has(skin) ? 0.44 : 0.22) };
}

/** The paint of a block of this type whose own colours are `base` and, for shadows, `secondary`. */
export function block_paint(skin: SkinId, type: string, base: string, shadow: boolean, secondary?: string): BlockPaint {
  const family = block_family(type);
  if (skin === 'original') {
    const fill = shadow ? (secondary ?? base) : base;
    const label = label_colour(skin, fill);
    return paint_of(skin, readable(fill, label), label);
  }
  const label = label_colour(skin, base);
  const colour = readable(family ? family_colour(skin, family) : k_transforms[skin](to_hsl(base)), label);
  if (!shadow) return paint_of(skin, colour, label);
  const [h, s, l] = to_hsl(colour);
  const muted = from_hsl([h, s * (skin === 'mono' ? 0.12 : 0.36), l]);
  const towards = luminance(label) > 0.5 ? '#0f172a' : '#f1f5f9';
  return paint_of(skin, readable(mix(muted, towards, k_shadow_mix[skin]), label), label);
}

export interface PaintStop {
  offset: number;
  colour: string;
  opacity: number;
}

/** A mark drawn over a pattern tile's base colour. */
export interface PatternMark {
  shape: 'rect' | 'circle';
  x: number;
  y: number;
  width: number;
  height: number;
  colour: string;
  opacity: number;
}

export type BodyPaint =
  | { kind: 'flat' }
  | { kind: 'pattern'; width: number; height: number; base: string; marks: PatternMark[] }
  | { kind: 'gradient'; diagonal: boolean; stops: PaintStop[] };

const stop = (offset: number, colour: string, opacity = 1): PaintStop => ({ offset, colour, opacity });
const mark = (shape: PatternMark['shape'], x: number, y: number, width: number, height: number, colour: string, opacity: number): PatternMark => ({
  shape,
  x,
  y,
  width,
  height,
  colour,
  opacity,
});

const k_diagonal = new Set<SkinId>(['glass', 'sunset', 'prism', 'aurora', 'ember']);

/** How the skin paints the body of a block whose (readable) colour is `colour`. */
export function body_paint(skin: SkinId, colour: string): BodyPaint {
  const surface = surface_of(skin, colour);
  switch (skin) {
    case 'original':
    case 'pastel':
      return { kind: 'flat' };
    case 'sticker':
      return { kind: 'pattern', width: 10, height: 10, base: surface, marks: [mark('circle', 2.5, 2.5, 0.9, 0.9, '#ffffff', 0.14), mark('circle', 7.5, 6.5, 0.6, 0.6, '#fff8e8', 0.12)] };
    case 'blueprint':
      return { kind: 'pattern', width: 12, height: 12, base: surface, marks: [mark('rect', 0, 0, 12, 0.6, '#bae6fd', 0.24), mark('rect', 0, 0, 0.6, 12, '#bae6fd', 0.24)] };
    case 'cyber':
      return { kind: 'pattern', width: 6, height: 4, base: surface, marks: [mark('rect', 0, 0, 6, 1, '#e0f2fe', 0.16)] };
    case 'forest':
      return { kind: 'pattern', width: 8, height: 8, base: surface, marks: [mark('circle', 4, 4, 0.8, 0.8, '#f5f2e8', 0.16)] };
    case 'arcade':
      return { kind: 'gradient', diagonal: false, stops: [stop(0, '#ffffff', 0.2), stop(0.46, colour), stop(0.51, '#000000', 0.13), stop(1, '#000000', 0.26)] };
    default: {
      const light = k_strong_accent.has(skin) ? 0.18 : 0.12;
      return {
        kind: 'gradient',
        diagonal: k_diagonal.has(skin),
        stops: [stop(0, mix(surface, '#ffffff', light)), stop(0.55, surface), stop(1, mix(surface, '#000000', skin === 'glass' ? 0.08 : 0.16))],
      };
    }
  }
}

export type AnimatedSkin = 'prism' | 'aurora' | 'ember';

export interface SkinAnimation {
  /** Colours of the body gradient, repeated end to end. */
  body: string[];
  bodySeconds: number;
  strokeSeconds: number;
}

// Body gradients travel 420 by 210 units, outline gradients 320 by 160, diagonally without end.
export const k_body_travel = [420, 210] as const;
export const k_stroke_travel = [320, 160] as const;
/** Above this many blocks the animated skins stand still. */
export const k_animation_block_limit = 240;

const k_animations: Record<AnimatedSkin, SkinAnimation> = {
  prism: { body: ['#9d174d', '#9a3412', '#065f46', '#075985', '#5b21b6'], bodySeconds: 5.0, strokeSeconds: 3.8 },
  aurora: { body: ['#0e4f66', '#0b5944', '#2e3b87', '#5b267d'], bodySeconds: 6.8, strokeSeconds: 5.4 },
  ember: { body: ['#7c2d12', '#9a2415', '#7f1435', '#581c45'], bodySeconds: 4.2, strokeSeconds: 3.2 },
};

export function skin_animation(skin: SkinId): SkinAnimation | null {
  return skin in k_animations ? k_animations[skin as AnimatedSkin] : null;
}

/** The stops of an animation's body gradient: there and back, so the repeat has no seam. */
export function animation_stops(colours: readonly string[]): PaintStop[] {
  const there_and_back = [...colours, ...colours.slice(0, -1).reverse()];
  return there_and_back.map((colour, index) => stop(index / (there_and_back.length - 1), colour));
}

/** Whether the animated skins move: not for users who prefer less motion, nor on large workspaces. */
export function animation_runs(blocks: number, reduced_motion: boolean): boolean {
  return !reduced_motion && blocks <= k_animation_block_limit;
}

export interface FieldBox {
  fill: string;
  stroke: string;
  strokeWidth: number;
  radius: number;
}

const k_field_boxes: Record<PaintedSkin, FieldBox> = {
  pastel: { fill: '#fffaf2', stroke: '#718399', strokeWidth: 1, radius: 8 },
  arcade: { fill: '#101a2e', stroke: '#f8d36b', strokeWidth: 1.5, radius: 2 },
  sticker: { fill: '#fff4df', stroke: '#756255', strokeWidth: 1.2, radius: 7 },
  neon: { fill: '#07152b', stroke: '#71e7db', strokeWidth: 1.25, radius: 4 },
  mono: { fill: '#edf0f3', stroke: '#667085', strokeWidth: 1, radius: 3 },
  blueprint: { fill: '#0b1c36', stroke: '#7dd3fc', strokeWidth: 1.15, radius: 3 },
  glass: { fill: 'rgba(15, 23, 42, 0.42)', stroke: 'rgba(255, 255, 255, 0.45)', strokeWidth: 1, radius: 7 },
  cyber: { fill: '#050a14', stroke: '#38bdf8', strokeWidth: 1.25, radius: 2 },
  forest: { fill: '#f7f5ee', stroke: '#6b7f6e', strokeWidth: 1.1, radius: 6 },
  sunset: { fill: '#24172b', stroke: '#fbbf24', strokeWidth: 1.15, radius: 6 },
  candy: { fill: '#ffffff', stroke: '#94a3b8', strokeWidth: 1.1, radius: 9 },
  prism: { fill: '#090e1c', stroke: '#c084fc', strokeWidth: 1.25, radius: 6 },
  aurora: { fill: '#081b2a', stroke: '#34d399', strokeWidth: 1.2, radius: 6 },
  ember: { fill: '#1a0c12', stroke: '#fb923c', strokeWidth: 1.25, radius: 5 },
};

/** The skin's field boxes; the original skin keeps each box as the library drew it. */
export function field_box(skin: SkinId): FieldBox | null {
  return skin === 'original' ? null : k_field_boxes[skin];
}
