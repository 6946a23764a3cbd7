// The page's text service: i18next with each language's dictionary loaded when the page is shown in it
// (Chinese, the fallback, after the first screen of another), the stored language settings and the
// readers of texts.
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { k_block_locale_key, k_default_locale, k_ui_locale_key, normalize_block_locale, normalize_locale, type BlockLocale, type UiLocale } from '../core/locale/locale';
import { write_setting } from '../storage';
import { k_agent_written } from './agent_written';
import { stored_block_locale, stored_ui_locale } from './first_languages';
import { k_namespaces, type Dictionary } from './dictionary';

// Each language is a chunk of its own.
const k_loaders: Record<UiLocale, () => Promise<Dictionary>> = {
  'zh-CN': () => import('./zh_cn').then(({ zh_cn }) => zh_cn),
  'en-US': () => import('./en_us').then(({ en_us }) => en_us),
};

let initialised: Promise<void> | null = null;
// The language whose dictionary failed to load, while the page stays in Chinese for it.
let failed: UiLocale | null = null;
const failure_listeners = new Set<() => void>();

function mark_document(locale: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.lang = locale;
  document.documentElement.dataset.uiLocale = locale;
}

/** Starts i18next once, in Chinese, with the texts the page writes in Chinese whatever its language. */
function set_up(): void {
  if (i18next.isInitialized) return;
  i18next.on('languageChanged', (language) => mark_document(language));
  void i18next.use(initReactI18next).init({
    resources: { [k_default_locale]: { editor: { agentTexts: k_agent_written } } },
    lng: k_default_locale,
    supportedLngs: ['zh-CN', 'en-US'],
    fallbackLng: k_default_locale,
    ns: [...k_namespaces],
    defaultNS: 'common',
    interpolation: { escapeValue: false },
    initAsync: false,
    returnNull: false,
    returnEmptyString: false,
    saveMissing: false,
  });
}

/** Loads a language's dictionary, leaving the page's language as it is. */
export async function load_dictionary(locale: UiLocale): Promise<void> {
  set_up();
  if (i18next.hasResourceBundle(locale, 'common')) return;
  const dictionary = await k_loaders[locale]();
  for (const namespace of k_namespaces) i18next.addResourceBundle(locale, namespace, dictionary[namespace], true, true);
}

function set_failed(locale: UiLocale | null): void {
  failed = locale;
  for (const listener of failure_listeners) listener();
}

/** The language whose dictionary failed to load, leaving the page in Chinese; null while none did. */
export const failed_locale = (): UiLocale | null => failed;

/** Calls the listener whenever that language changes; returns its removal. */
export function on_failed_locale(listener: () => void): () => void {
  failure_listeners.add(listener);
  return () => void failure_listeners.delete(listener);
}

/**
 * Loads the dictionary of the blocks' language, which may differ from the interface's: the editor's own
 * labels are in it. One that fails to load leaves those labels in Chinese, as any missing text.
 */
async function load_block_dictionary(ui: UiLocale): Promise<void> {
  await load_dictionary(stored_block_locale(ui)).catch(() => undefined);
}

/**
 * Shows the page in a language once its dictionaries are loaded; one that fails to load leaves the page in
 * Chinese. The Chinese texts, which any missing text falls back to, come after the first screen of another.
 */
export async function show_locale(locale: UiLocale): Promise<void> {
  set_up();
  let shown = locale;
  try {
    await load_dictionary(locale);
    set_failed(null);
  } catch {
    set_failed(locale);
    shown = k_default_locale;
    await load_dictionary(shown).catch(() => undefined);
  }
  await load_block_dictionary(shown);
  await i18next.changeLanguage(shown);
  if (shown !== k_default_locale) when_idle(() => void load_dictionary(k_default_locale).catch(() => undefined));
}

/** Runs a step once the page is idle, which is after it has drawn what it shows first. */
function when_idle(step: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(step);
  else setTimeout(step, 0);
}

/** Initialises the texts once, in the stored language; later calls get the same promise. */
export function init_i18n(): Promise<void> {
  initialised ??= show_locale(stored_ui_locale());
  return initialised;
}

export async function set_ui_locale(locale: UiLocale): Promise<void> {
  write_setting(k_ui_locale_key, locale);
  await show_locale(locale);
}

/** Stores the blocks' language and tells the page once its dictionary is loaded. */
export async function set_block_locale(locale: BlockLocale | string): Promise<void> {
  const value = normalize_block_locale(locale);
  write_setting(k_block_locale_key, value);
  await load_block_dictionary(normalize_locale(i18next.language) ?? k_default_locale);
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

/** The language a translator writes in (the page's unless given), as the core's commands take it. */
export function page_language(by: Translate = t): UiLocale {
  return is_english(by('common:language.code')) ? 'en-US' : 'zh-CN';
}

/** A document's own text in a translator's language (the page's unless given): the one place a bilingual pair is chosen between. */
export function document_text(zh: string, en: string, by: Translate = t): string {
  return page_language(by) === 'en-US' ? en : zh;
}

export function is_english(language: unknown): boolean {
  return normalize_locale(language) === 'en-US';
}
