// The page's text service: i18next with both languages, the stored language settings and the
// bilingual picker.
import i18next from 'i18next';
import { initReactI18next, useTranslation } from 'react-i18next';
import {
  k_block_locale_key,
  k_ui_locale_key,
  normalize_block_locale,
  normalize_locale,
  pick_text,
  resolve_ui_locale,
  type BlockLocale,
  type UiLocale,
} from '../core/locale/locale';
import { read_setting, write_setting } from '../storage';
import { en_us } from './en_us';
import { k_namespaces } from './dictionary';
import { zh_cn } from './zh_cn';

let initialised: Promise<unknown> | null = null;

function mark_document(locale: string): void {
  document.documentElement.lang = locale;
  document.documentElement.dataset.uiLocale = locale;
}

export function stored_ui_locale(): UiLocale {
  return resolve_ui_locale(read_setting(k_ui_locale_key), navigator.languages ?? [navigator.language]);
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

/** Chinese or English text by the given, current or stored language. */
export function pick(zh: string, en: string, locale?: string): string {
  return pick_text(zh, en, locale ?? i18next.language ?? read_setting(k_ui_locale_key));
}

// One picker per language, so that a screen's effects that use it run again only when the language changes.
const pick_english = (_zh: string, en: string) => en;
const pick_chinese = (zh: string) => zh;

/** For a screen: whether the language is English and the picker bound to it. */
export function useBilingual(): { isEnglish: boolean; pick: (zh: string, en: string) => string } {
  const { i18n } = useTranslation();
  const isEnglish = normalize_locale(i18n.language) === 'en-US';
  return { isEnglish, pick: isEnglish ? pick_english : pick_chinese };
}
