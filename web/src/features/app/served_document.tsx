// What the documents the core serves on the picker's site share (its picker, its questions): calls that
// carry the secret only the document was served with, and a start in the page's language and theme, which
// the page's frame names in the address.
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { init_i18n, show_locale } from '../../i18n/i18n';
import { normalize_locale, normalize_theme_mode } from '../../core/locale/locale';
import { apply_theme } from '../../theme';
import { VisibleAnswer } from './visible_answer';

import '../../styles.css';

const secret = document.querySelector<HTMLMetaElement>('meta[name="zarn-pick-secret"]')?.content ?? '';

export type DocumentCall = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

/** The calls of the document whose calls go below `path`; a refusal rejects with the core's text. */
export function document_calls(path: string): DocumentCall {
  return async <T,>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
    const response = await fetch(`${path}/${name}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Zarn-Pick-Secret': secret },
      body: JSON.stringify(args),
    });
    const answer = (await response.json()) as T & { error?: string };
    if (!response.ok) throw new Error(answer.error ?? response.statusText);
    return answer;
  };
}

/**
 * Draws what `render` makes of the document's request, in the language and theme its address names; it
 * takes a click only while it is visible and unobscured (`VisibleAnswer`).
 */
export function show_served_document<Request>(call: DocumentCall, render: (request: Request) => ReactNode): void {
  const query = new URLSearchParams(location.search);
  apply_theme(normalize_theme_mode(query.get('theme')));
  const language = normalize_locale(query.get('lang'));
  void init_i18n()
    .then(() => (language === null ? undefined : show_locale(language)))
    .then(() => call<Request>('request'))
    .then((request) => {
      createRoot(document.getElementById('root')!).render(<StrictMode><VisibleAnswer>{render(request)}</VisibleAnswer></StrictMode>);
    });
}
