// The core's question served in browser mode, on the picker's site that the app's page frames but cannot
// read. Its calls carry the question's secret, which only this document was served with.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { init_i18n, show_locale } from '../../i18n/i18n';
import { normalize_locale, normalize_theme_mode } from '../../core/locale/locale';
import { apply_theme } from '../../theme';
import { CoreConfirmation, type CoreQuestion } from './core_confirmation';

import '../../styles.css';

const secret = document.querySelector<HTMLMetaElement>('meta[name="zarn-pick-secret"]')?.content ?? '';
const query = new URLSearchParams(location.search);

async function call<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const response = await fetch(`/confirm/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Zarn-Pick-Secret': secret },
    body: JSON.stringify(args),
  });
  const answer = (await response.json()) as T & { error?: string };
  if (!response.ok) throw new Error(answer.error ?? response.statusText);
  return answer;
}

apply_theme(normalize_theme_mode(query.get('theme')));
const language = normalize_locale(query.get('lang'));
void init_i18n()
  .then(() => (language === null ? undefined : show_locale(language)))
  .then(() => call<CoreQuestion>('request'))
  .then((question) => {
    createRoot(document.getElementById('root')!).render(
      <StrictMode>
        <CoreConfirmation question={question} answer={(yes) => void call('answer', { yes }).catch(() => undefined)} />
      </StrictMode>,
    );
  });
