// Interface and block language: normalisation of what is stored or preferred, and resolution.

export type UiLocale = 'zh-CN' | 'en-US';
export type BlockLocale = UiLocale | 'follow-ui';
export type ThemeMode = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

export const k_ui_locale_key = 'zarn.i18n.uiLocale';
export const k_block_locale_key = 'zarn.i18n.blockLocale';
export const k_theme_key = 'app_theme';
export const k_default_locale: UiLocale = 'zh-CN';

/** Maps a language tag to a supported interface language, or null (zh-TW and fr do not map). */
export function normalize_locale(value: unknown): UiLocale | null {
  if (typeof value !== 'string') return null;
  const tag = value.trim().replace(/_/g, '-').toLowerCase();
  if (tag === 'zh' || tag === 'zh-cn' || tag.startsWith('zh-hans')) return 'zh-CN';
  if (tag === 'en' || tag === 'en-us' || tag.startsWith('en-')) return 'en-US';
  return null;
}

/** The stored language, else the first preferred one that maps, else Chinese. */
export function resolve_ui_locale(stored: unknown, preferred: readonly string[]): UiLocale {
  for (const candidate of [stored, ...preferred]) {
    const locale = normalize_locale(candidate);
    if (locale) return locale;
  }
  return k_default_locale;
}

/** A stored block language; anything unknown means following the interface. */
export function normalize_block_locale(value: unknown): BlockLocale {
  return value === 'zh-CN' || value === 'en-US' ? value : 'follow-ui';
}

export function resolve_block_locale(stored: unknown, ui: UiLocale): UiLocale {
  const block = normalize_block_locale(stored);
  return block === 'follow-ui' ? ui : block;
}

export function normalize_theme_mode(value: unknown): ThemeMode {
  return value === 'light' || value === 'dark' ? value : 'system';
}

export function resolve_theme(mode: ThemeMode, system_dark: boolean): ResolvedTheme {
  if (mode === 'system') return system_dark ? 'dark' : 'light';
  return mode;
}

