// The picker the core serves in browser mode, on a site of its own that the app's page frames but cannot
// read. Its calls carry the pick's secret, which only this document was served with.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import type { FolderListing } from '../../bridge/shell';
import { init_i18n, show_locale } from '../../i18n/i18n';
import { normalize_locale, normalize_theme_mode } from '../../core/locale/locale';
import { apply_theme } from '../../theme';
import { FolderBrowser, type PickRequest, type PickSource } from './folder_browser';

import '../../styles.css';

const secret = document.querySelector<HTMLMetaElement>('meta[name="zarn-pick-secret"]')?.content ?? '';
const query = new URLSearchParams(location.search);

async function call<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const response = await fetch(`/picker/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Zarn-Pick-Secret': secret },
    body: JSON.stringify(args),
  });
  const answer = (await response.json()) as T & { error?: string };
  if (!response.ok) throw new Error(answer.error ?? response.statusText);
  return answer;
}

// The core's refusals read as the folder browser shows them: the core's own text.
const source: PickSource = {
  browse: (path) => call<FolderListing>('browse', path === undefined ? {} : { path }).catch((error: Error) => Promise.reject(error.message)),
  choose: (paths) => call<object>('choose', { paths }).then(() => undefined, (error: Error) => Promise.reject(error.message)),
  cancel: () => void call('cancel').catch(() => undefined),
};

apply_theme(normalize_theme_mode(query.get('theme')));
const language = normalize_locale(query.get('lang'));
void init_i18n()
  .then(() => (language === null ? undefined : show_locale(language)))
  .then(() => call<PickRequest>('request'))
  .then((request) => {
    createRoot(document.getElementById('root')!).render(
      <StrictMode>
        <FolderBrowser request={request} source={source} />
      </StrictMode>,
    );
  });
