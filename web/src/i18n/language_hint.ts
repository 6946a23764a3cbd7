// Run by the page before its code: preloads the dictionaries of the languages it starts in, so that they
// download beside that code rather than after it has run. The build puts in each language's chunks.
import { stored_block_locale, stored_ui_locale } from './first_languages';

declare const k_language_chunks: Record<string, readonly string[]>;

const ui = stored_ui_locale();
for (const href of new Set([ui, stored_block_locale(ui)].flatMap((locale) => k_language_chunks[locale] ?? []))) {
  const link = document.createElement('link');
  link.rel = 'modulepreload';
  link.href = href;
  document.head.append(link);
}
