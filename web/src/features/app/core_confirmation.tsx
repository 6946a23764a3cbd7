// A question the core asks the user itself (trusting a package index before a core comes from it): in a
// browser the core serves it as a document of its own on the picker's site, which the page frames but
// cannot read or answer; only the user's click there answers the core.
import { useTranslation } from 'react-i18next';
import { useEffect, useRef, useSyncExternalStore } from 'react';

import { listen } from '../../bridge/ipc';
import { is_english, type Translate } from '../../i18n/i18n';
import { error_text } from '../../core/commands/error_text';
import { refusal_of } from '../../core/commands/refusals';
import { k_dialog_first_focus } from '../../components/dialog_focus';
import { ConfirmActions } from '../../components/confirm_actions';
import { DialogFrame } from '../../components/dialog_frame';

/** What the core asks: an install of `package` from the index at `url`, or adding that index. */
export interface CoreQuestion {
  action: 'install' | 'index';
  package: string;
  /** An install's release and its platform's archive: what the yes covers. */
  version?: string;
  archive?: string;
  /** The index's host; empty for an index on this computer. */
  host: string;
  url: string;
}

/** How the core refuses an install or an index the user did not trust. */
const k_untrusted = /^The index (.+) was not trusted by the user$/;

/** Whether a core's failure is the refusal of an index the user did not trust: their no to the question. */
export function is_untrusted(error: unknown): boolean {
  return k_untrusted.test(error_text(error));
}

/** The CLI's own failure line, which an install's failure quotes among its details. */
const k_cli_failure = /^Error during install: (.+)$/m;

/**
 * A core's failure, said in the page's language where it is the refusal of an index the user did not
 * trust or a refusal the CLI gave for the install.
 */
export function core_failure_text(error: unknown, t: Translate): string {
  const text = error_text(error);
  const untrusted = k_untrusted.exec(text);
  if (untrusted) return t('common:coreConfirmation.notTrusted', { url: untrusted[1] });
  const refusal = refusal_of(k_cli_failure.exec(text)?.[1] ?? '');
  return refusal ? t(`common:refusals.${refusal.kind}`, refusal.values) : text;
}

/** The event the core sends a window with the address of its question's document, and `{}` once answered. */
const k_confirmation_event = 'core-confirmation';

let shown: string | null = null;
const listeners = new Set<() => void>();

function show(url: string | null): void {
  shown = url;
  listeners.forEach((listener) => listener());
}

/** The question's document: the facts in the page's language, and the user's answer handed to the core. */
export function CoreConfirmation({ question, answer }: { question: CoreQuestion; answer: (yes: boolean) => void }) {
  const { t } = useTranslation();
  const host = question.host || t('common:coreConfirmation.thisComputer');
  return (
    <div className="dialog-backdrop">
      <DialogFrame
        className="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="zarn-core-confirmation-title"
        data-zarn-role="core-confirmation"
        cancel={() => answer(false)}
      >
        <h2 id="zarn-core-confirmation-title">
          {question.action === 'install'
            ? t('common:coreConfirmation.installTitle', { package: question.package })
            : t('common:coreConfirmation.indexTitle')}
        </h2>
        <p data-zarn-role="core-confirmation-source">
          {question.action === 'install'
            ? t('common:coreConfirmation.installFrom', { package: question.package, host })
            : t('common:coreConfirmation.indexFrom', { host })}
        </p>
        <p className="muted" title={question.url}>{question.url}</p>
        {question.action === 'install' && question.version ? (
          <p data-zarn-role="core-confirmation-release">
            {t('common:coreConfirmation.release', { version: question.version, archive: question.archive ?? '' })}
          </p>
        ) : null}
        <p>{t('common:coreConfirmation.recipesRun')}</p>
        <ConfirmActions
          tone="danger"
          cancelLabel={t('common:coreConfirmation.no')}
          confirmLabel={question.action === 'install' ? t('common:coreConfirmation.yesInstall') : t('common:coreConfirmation.yesAdd')}
          onCancel={() => answer(false)}
          onConfirm={() => answer(true)}
          cancelRole="core-confirmation-no"
          confirmRole="core-confirmation-yes"
        />
      </DialogFrame>
    </div>
  );
}

/** Frames the core's question while it waits for the user; mounted once by the app. */
export function CoreConfirmationHost() {
  const { i18n } = useTranslation();
  const url = useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => shown,
  );
  useEffect(() => {
    const unlisten = listen<{ url?: unknown }>(k_confirmation_event, (event) => {
      show(typeof event.payload?.url === 'string' ? event.payload.url : null);
    });
    return () => void unlisten.then((stop) => stop());
  }, []);
  if (!url) return null;
  const framed = new URL(url);
  framed.searchParams.set('lang', is_english(i18n.language) ? 'en-US' : 'zh-CN');
  framed.searchParams.set('theme', document.documentElement.dataset.theme ?? 'light');
  return <QuestionFrame src={framed.href} />;
}

function QuestionFrame({ src }: { src: string }) {
  const frame = useRef<HTMLIFrameElement>(null);
  // Only the document can answer: Escape that reaches the page hands the focus back to it.
  return (
    <DialogFrame cancel={() => frame.current?.focus()}>
      <iframe ref={frame} {...k_dialog_first_focus} className="folder-browser-frame" data-zarn-role="core-confirmation-frame" title="Zarn" src={src} />
    </DialogFrame>
  );
}
