// The languages a page starts in: the interface's, and the blocks' (the editor's own labels read its
// dictionary), from the stored settings and the browser's preferred languages.
import { k_block_locale_key, k_ui_locale_key, resolve_block_locale, resolve_ui_locale, type UiLocale } from '../core/locale/locale';
import { read_setting } from '../storage';

export function stored_ui_locale(): UiLocale {
  const preferred = typeof navigator === 'undefined' ? [] : (navigator.languages ?? [navigator.language]);
  return resolve_ui_locale(read_setting(k_ui_locale_key), preferred);
}

/** The blocks' language under an interface language, as stored. */
export const stored_block_locale = (ui: UiLocale): UiLocale => resolve_block_locale(read_setting(k_block_locale_key), ui);
