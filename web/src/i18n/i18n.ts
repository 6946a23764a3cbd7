// The page's text service: i18next with both languages, the stored language settings and the
// bilingual picker.
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { k_block_locale_key, k_ui_locale_key, normalize_block_locale, normalize_locale, resolve_ui_locale, type BlockLocale, type UiLocale } from '../core/locale/locale';
import { read_setting, write_setting } from '../storage';
import { en_us } from './en_us';
import { k_namespaces } from './dictionary';
import { zh_cn } from './zh_cn';

let initialised: Promise<unknown> | null = null;

function mark_document(locale: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.lang = locale;
  document.documentElement.dataset.uiLocale = locale;
}

export function stored_ui_locale(): UiLocale {
  const preferred = typeof navigator === 'undefined' ? [] : (navigator.languages ?? [navigator.language]);
  return resolve_ui_locale(read_setting(k_ui_locale_key), preferred);
}

/** Initialises the texts once; later calls get the same promise. */
export function init_i18n(): Promise<unknown> {
  if (initialised) return initialised;
  const locale = stored_ui_locale();
  mark_document(locale);
  i18next.on('languageChanged', (language) => mark_document(language));
  initialised = i18next.use(initReactI18next).init({
    resources: { 'zh-CN': zh_cn, 'en-US': en_us },
    lng: locale,
    supportedLngs: ['zh-CN', 'en-US'],
    fallbackLng: 'zh-CN',
    ns: [...k_namespaces],
    defaultNS: 'common',
    interpolation: { escapeValue: false },
    initAsync: false,
    returnNull: false,
    returnEmptyString: false,
    saveMissing: false,
  });
  return initialised;
}

export async function set_ui_locale(locale: UiLocale): Promise<void> {
  write_setting(k_ui_locale_key, locale);
  mark_document(locale);
  await init_i18n();
  await i18next.changeLanguage(locale);
}

export function set_block_locale(locale: BlockLocale | string): void {
  const value = normalize_block_locale(locale);
  write_setting(k_block_locale_key, value);
  window.dispatchEvent(new CustomEvent('zarn:i18n:block-locale-changed', { detail: { locale: value } }));
}

export type TextVars = Record<string, unknown>;
/** A text of the dictionaries by its key, with its values put in. */
export type Translate = (key: string, vars?: TextVars) => string;

/** The text of a key in the given language, or the page's. */
export function t(key: string, vars?: TextVars, locale?: unknown): string {
  if (!i18next.isInitialized) void init_i18n();
  return i18next.t(key, locale === undefined ? vars : { ...vars, lng: normalize_locale(locale) });
}

/** The texts of one language, whatever the page's. */
export function translator(locale: unknown): Translate {
  const lng = normalize_locale(locale);
  return (key, vars) => t(key, vars, lng);
}

/** A document's own text in a translator's language (the page's unless given): the one place a bilingual pair is chosen between. */
export function document_text(zh: string, en: string, by: Translate = t): string {
  return is_english(by('common:language.code')) ? en : zh;
}

export function is_english(language: unknown): boolean {
  return normalize_locale(language) === 'en-US';
}
