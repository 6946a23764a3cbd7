// Block search: one ranking over the runtime block catalogue, shared by the toolbox search field and
// the block dock; and the dock's stored preferences (pinned sources, recent block types).

export interface CatalogEntry {
  type: string;
  category_id?: string;
  category?: string;
  display_name?: string;
  description?: string;
  keywords?: string[];
  library_id?: string;
  xml_template?: string;
  source: 'manifest' | 'toolbox';
  /** Captions of the type in both block languages, from the display-name table. */
  captions?: { 'zh-CN'?: string; 'en-US'?: string };
}

export interface PinnedSource {
  key: string;
  kind: 'category' | 'library';
  value: string;
  label: string;
}

export type DockSource = { kind: 'all' } | { kind: 'logic' } | { kind: 'recent' } | { kind: 'pin'; pin: PinnedSource };

export interface SearchOptions {
  query?: string;
  source?: DockSource;
  recentTypes?: string[];
  compatibleTypes?: ReadonlySet<string> | null;
  pins?: PinnedSource[];
  locale?: 'zh-CN' | 'en-US';
  limit?: number;
  /** Caption of a category id in the block language. */
  categoryCaption?: (id: string) => string | undefined;
}

export const k_category_ids = ['network', 'pins', 'time', 'logic', 'loops', 'functions', 'serial', 'text', 'arrays', 'variables', 'math'] as const;

const k_category_names: Record<string, string> = {
  网络: 'network',
  network: 'network',
  引脚: 'pins',
  pins: 'pins',
  时间: 'time',
  time: 'time',
  逻辑: 'logic',
  logic: 'logic',
  循环: 'loops',
  loops: 'loops',
  函数: 'functions',
  functions: 'functions',
  串口: 'serial',
  serial: 'serial',
  文本: 'text',
  text: 'text',
  数组: 'arrays',
  arrays: 'arrays',
  变量: 'variables',
  variables: 'variables',
  运算: 'math',
  math: 'math',
};

export const k_logic_types = new Set([
  'controls_if',
  'controls_switch_custom',
  'logic_compare',
  'logic_operation',
  'logic_negate',
  'logic_boolean',
  'logic_ternary',
  'logic_ternary_stmt_custom',
  'io_interrupts_disable',
  'io_interrupts_enable',
]);

const k_synonyms: string[][] = [
  ['温度', 'temperature', 'thermal'],
  ['湿度', 'humidity'],
  ['显示', 'display', 'screen', '屏幕', 'oled'],
  ['传感器', 'sensor'],
  ['继电器', 'relay'],
  ['舵机', 'servo'],
  ['灯带', 'led strip', 'ws2812', 'neopixel'],
  ['串口', 'serial', 'uart'],
  ['模拟', 'analog', 'adc'],
  ['数字', 'digital', 'gpio'],
];

/** NFKC, lower case, runs of "_" and "-" and of whitespace as one blank, trimmed. */
export function normalize_search_text(text: string): string {
  return (text ?? '')
    .normalize('NFKC')
    .toLocaleLowerCase('zh-CN')
    .replace(/[_-]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

function slug(text: string): string {
  return (
    text
      .trim()
      .toLowerCase()
      .replace(/[^a-z0-9._-]+/g, '-')
      .replace(/^-+|-+$/g, '') || 'unknown'
  );
}

export function entry_category_id(entry: CatalogEntry): string {
  if (entry.category_id && /^[a-z0-9][a-z0-9._:-]*$/.test(entry.category_id)) return entry.category_id;
  if (k_logic_types.has(entry.type)) return 'logic';
  if (entry.library_id) return `library:${slug(entry.library_id)}`;
  return `toolbox-block:${slug(entry.type)}`;
}

/** A category id for a stored category name or id; null when it is neither. */
export function category_id_of(value: string): string | null {
  if (k_category_names[value]) return k_category_names[value];
  return /^[a-z0-9][a-z0-9._:-]*$/.test(value) ? value : null;
}

function search_text(entry: CatalogEntry, options: SearchOptions): string {
  const path = (entry.category ?? '')
    .split(' / ')
    .map((segment) => options.categoryCaption?.(category_id_of(segment) ?? '') ?? segment)
    .join(' ');
  const base = [entry.display_name, entry.captions?.['zh-CN'], entry.captions?.['en-US'], entry.type, entry.category, path, entry.library_id, entry.description, ...(entry.keywords ?? [])]
    .filter(Boolean)
    .join(' ');
  const lower = base.toLowerCase();
  const synonyms = k_synonyms.filter((group) => group.some((word) => lower.includes(word))).flat();
  return normalize_search_text([base, ...synonyms].join(' '));
}

/** The score of an entry for a normalised query; null when the entry does not match. */
export function score_entry(entry: CatalogEntry, query: string, options: SearchOptions = {}): number | null {
  const n = normalize_search_text(query);
  if (n === '') return 0;
  const text = search_text(entry, options);
  const compact = n.replace(/ /g, '');
  const words = n.split(' ');
  if (!words.every((word) => text.includes(word)) && !text.replace(/ /g, '').includes(compact)) return null;
  const caption = options.locale ? entry.captions?.[options.locale] : undefined;
  const name = normalize_search_text([entry.display_name, caption].filter(Boolean).join(' '));
  const type = normalize_search_text(entry.type);
  const place = normalize_search_text([entry.category, entry.library_id].filter(Boolean).join(' '));
  let score = 0;
  if (name === n) score += 140;
  else if (name.startsWith(n)) score += 95;
  else if (name.includes(n)) score += 65;
  if (type === n) score += 85;
  else if (type.includes(n)) score += 45;
  if (place.includes(n)) score += 30;
  if (text.replace(/ /g, '').includes(compact)) score += 16;
  return score;
}

function matches_pin(entry: CatalogEntry, pin: PinnedSource): boolean {
  if (pin.kind === 'library') return !!entry.library_id && normalize_search_text(entry.library_id) === normalize_search_text(pin.value);
  return entry_category_id(entry) === pin.value;
}

export function search_blocks(entries: readonly CatalogEntry[], options: SearchOptions = {}): CatalogEntry[] {
  const source = options.source ?? { kind: 'all' };
  const recent = options.recentTypes ?? [];
  const pins = options.pins ?? [];
  const scored: { entry: CatalogEntry; priority: number }[] = [];
  for (const entry of entries) {
    if (options.compatibleTypes && !options.compatibleTypes.has(entry.type)) continue;
    if (source.kind === 'logic' && entry_category_id(entry) !== 'logic') continue;
    if (source.kind === 'recent' && !recent.includes(entry.type)) continue;
    if (source.kind === 'pin' && !matches_pin(entry, source.pin)) continue;
    const score = score_entry(entry, options.query ?? '', options);
    if (score === null) continue;
    const place = recent.indexOf(entry.type);
    const recency = place < 0 ? 0 : recent.length - place;
    const priority = score + 8 * recency + (pins.some((pin) => matches_pin(entry, pin)) ? 24 : 0) + (entry_category_id(entry) === 'logic' ? 4 : 0);
    scored.push({ entry, priority });
  }
  const collator = new Intl.Collator('zh-CN');
  scored.sort((a, b) => b.priority - a.priority || collator.compare(a.entry.display_name ?? a.entry.type, b.entry.display_name ?? b.entry.type));
  return scored.slice(0, Math.max(1, options.limit ?? 60)).map((item) => item.entry);
}

export interface DockPreferences {
  pins: PinnedSource[];
  recentTypes: string[];
}

export const k_dock_preferences_key = 'zarn.blockDock.preferences';

const is_text = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

/** Stored preferences; unreadable text gives empty ones. */
export function read_dock_preferences(text: string | null): DockPreferences {
  let stored: unknown;
  try {
    stored = JSON.parse(text ?? '');
  } catch {
    return { pins: [], recentTypes: [] };
  }
  const record = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  const pins: PinnedSource[] = [];
  for (const item of Array.isArray(record.pins) ? record.pins : []) {
    const pin = item as Record<string, unknown>;
    if (!pin || (pin.kind !== 'category' && pin.kind !== 'library') || ![pin.key, pin.value, pin.label].every(is_text)) continue;
    const value = String(pin.value);
    let entry: PinnedSource | null;
    if (pin.kind === 'library') entry = { key: `library:${normalize_search_text(value)}`, kind: 'library', value, label: String(pin.label) };
    else {
      const id = category_id_of(value);
      entry = id ? { key: `category:${id}`, kind: 'category', value: id, label: String(pin.label) } : null;
    }
    if (entry && !pins.some((known) => known.key === entry!.key)) pins.push(entry);
  }
  const recent = (Array.isArray(record.recentTypes) ? record.recentTypes : []).filter(is_text).map((type) => type.trim());
  return { pins: pins.slice(0, 3), recentTypes: [...new Set(recent)].slice(0, 12) };
}

export function record_recent(preferences: DockPreferences, type: string): DockPreferences {
  return { ...preferences, recentTypes: [type, ...preferences.recentTypes.filter((known) => known !== type)].slice(0, 12) };
}

export function toggle_pin(preferences: DockPreferences, pin: PinnedSource): DockPreferences {
  const pinned = preferences.pins.some((known) => known.key === pin.key);
  return { ...preferences, pins: pinned ? preferences.pins.filter((known) => known.key !== pin.key) : [pin, ...preferences.pins].slice(0, 3) };
}

/** The source a result can be pinned as: its library, else its category. */
export function pinned_source_of(entry: CatalogEntry): PinnedSource {
  const segments = (entry.category ?? '').split(' / ').filter((segment) => segment.trim() !== '');
  if (entry.library_id) {
    return { key: `library:${normalize_search_text(entry.library_id)}`, kind: 'library', value: entry.library_id, label: segments.at(-1) ?? entry.library_id };
  }
  const id = entry_category_id(entry);
  return { key: `category:${id}`, kind: 'category', value: id, label: segments[0] ?? '其他' };
}

/**
 * The label of a pinned source in the dock bar: the caption of a known category id, else what the
 * first matching entry gives, else the stored label (untranslated; the caller translates).
 */
export function pin_label(pin: PinnedSource, entries: readonly CatalogEntry[], categoryCaption?: (id: string) => string | undefined): string {
  const caption = pin.kind === 'category' ? categoryCaption?.(pin.value) : undefined;
  if (caption) return caption;
  const entry = entries.find((candidate) => matches_pin(candidate, pin));
  return entry ? pinned_source_of(entry).label : pin.label;
}
