// The install flow of a core with its progress terminal: the installer's lines and download progress
// while it runs, and "强制关闭", which cancels it. The core manager and the board cards use it.
import { useTranslation } from 'react-i18next';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke, subscribe } from '../../bridge/ipc';
import { error_text } from '../../core/commands/error_text';
import { useHardware } from './hardware_context';
import { core_failure_text, is_untrusted } from '../app/core_confirmation';
import { focused_control, give_focus_back } from '../../components/focus_back';
import { append_terminal_line, apply_install_progress_json, initial_install_progress, is_index_line, terminal_line_kind, type InstallProgress } from '../../core/boards/package_manager';


/**
 * The terminal of one install: `start` clears it, shows `message` and listens to "install-progress" and
 * "install-progress-json" at once, before the caller invokes the install, so the installer's first lines
 * are never lost however quickly they come; the function it returns stops listening.
 */
function useInstallTerminal(): [string[], InstallProgress, (message: string) => () => void] {
  const { t } = useTranslation();
  const latestPick = useRef(t);
  latestPick.current = t;
  const [terminal, setTerminal] = useState<{ lines: string[]; progress: InstallProgress }>(() => ({ lines: [], progress: initial_install_progress(t) }));
  const listening = useRef<(() => void) | null>(null);
  useEffect(() => () => listening.current?.(), []);
  const start = (message: string) => {
    listening.current?.();
    setTerminal({ lines: [], progress: { ...initial_install_progress(t), message } });
    const stops = [
      subscribe<unknown>('install-progress', ({ payload }) => {
        if (typeof payload === 'string') setTerminal((previous) => ({ ...previous, lines: append_terminal_line(previous.lines, payload) }));
      }),
      subscribe<unknown>('install-progress-json', ({ payload }) => {
        if (typeof payload === 'string') setTerminal((previous) => apply_install_progress_json(previous.progress, previous.lines, payload, latestPick.current));
      }),
    ];
    const stop = () => {
      for (const each of stops) each();
      if (listening.current === stop) listening.current = null;
    };
    listening.current = stop;
    return stop;
  };
  return [terminal.lines, terminal.progress, start];
}

type Notify = (text: string, kind: 'info' | 'success' | 'error' | 'loading') => void;

export interface CoreInstallFlow {
  installing: boolean;
  /** Installs; on success the installed cores (with the board schemas) and the boards are read again. */
  install: (core: string, version: string | undefined, indexUrl: string | undefined) => Promise<void>;
  /** Runs `install_core` with the terminal from `message` on, without the flow's toasts; rejects when it failed. */
  installQuietly: (core: string, version: string, indexUrl: string | undefined, message: string) => Promise<void>;
  /** The terminal while an install runs, then what the last install ended with; null before any. */
  terminal: ReactNode;
}

export function useCoreInstallFlow(notify: Notify): CoreInstallFlow {
  const { refreshInstalledCores, reloadBoards } = useHardware();
  const { t } = useTranslation();
  const [installing, setInstalling] = useState(false);
  const [lines, progress, startTerminal] = useInstallTerminal();
  // The core (with its version) the last install installed; null before any and while one runs.
  const [installed, setInstalled] = useState<string | null>(null);
  const [succeeded, setSucceeded] = useState(false);
  // The core the user's no to the trust question kept out; null otherwise.
  const [declined, setDeclined] = useState<string | null>(null);
  const installQuietly = async (core: string, version: string | undefined, indexUrl: string | undefined, message: string) => {
    const stopTerminal = startTerminal(message);
    setInstalled(null);
    setDeclined(null);
    setSucceeded(false);
    setInstalling(true);
    try {
      await invoke('install_core', { package: core, version, indexUrl });
      setSucceeded(true);
    } finally {
      stopTerminal();
      setInstalling(false);
    }
  };
  const install = async (core: string, version: string | undefined, indexUrl: string | undefined) => {
    const asker = focused_control();
    notify(t('build:installTerminal.installingCore', { core }), 'loading');
    try {
      await installQuietly(core, version, indexUrl, initial_install_progress(t).message);
      notify(t('build:installTerminal.coreInstalled', { core }), 'success');
      setInstalled(version ? `${core}@${version}` : core);
      await refreshInstalledCores({ invalidateBoardSchemas: true });
      await reloadBoards();
    } catch (error) {
      notify(t('build:installTerminal.coreInstallFailed', { errorText: core_failure_text(error, t) }), 'error');
      if (is_untrusted(error)) {
        setDeclined(core);
        give_focus_back(asker);
      }
    }
  };
  const cancel = () => {
    void invoke('cancel_core_install').catch((error: unknown) => notify(error_text(error), 'error'));
    setInstalling(false);
  };
  // An install can end before its terminal was ever drawn (a core already installed, a quick failure):
  // what it printed stays readable below the outcome until the next install starts.
  // The installer's warnings stay readable in the log; the outcome says what they meant for this install.
  // It is read from the lines as drawn, which hold every line the install printed before it answered.
  const done =
    installed === null
      ? null
      : t('build:installTerminal.coreIsInstalledCompilingAnd', { installed }) +
        (lines.some(is_index_line) ? t('build:installTerminal.thePackageIndexCouldNot') : '');
  const finished_log = lines.length > 0 ? <InstallTerminal lines={lines} progress={progress} onCancel={null} succeeded={succeeded} /> : null;
  const terminal = installing ? (
    <InstallTerminal lines={lines} progress={progress} onCancel={cancel} succeeded={false} />
  ) : done || declined || finished_log ? (
    <>
      {declined ? (
        <p className="notice" role="status" data-zarn-role="core-install-declined">
          {t('build:installTerminal.declined', { core: declined })}
        </p>
      ) : null}
      {done ? (
        <p className="notice success" role="status" data-zarn-role="core-install-done">
          {done}
        </p>
      ) : null}
      {finished_log}
    </>
  ) : null;
  return { installing, install, installQuietly, terminal };
}

/** The running install's terminal with "强制关闭", or with `onCancel` null the log of the install that ended
 * (`succeeded` when it did). */
function InstallTerminal({ lines, progress, onCancel, succeeded }: { lines: readonly string[]; progress: InstallProgress; onCancel: (() => void) | null; succeeded: boolean }) {
  const { t } = useTranslation();
  const terminal = useRef<HTMLPreElement>(null);
  useEffect(() => {
    terminal.current?.scrollTo?.(0, terminal.current.scrollHeight);
  }, [lines]);
  return (
    <section className="install-terminal" data-zarn-role="core-install-terminal" data-zarn-install-running={onCancel ? 'true' : 'false'}>
      <header className="row">
        <strong>{t('build:installTerminal.terminalOutput')}</strong>{' '}
        {onCancel ? (
          <>
            <span className="muted">{t('build:installTerminal.running')}</span>{' '}
            <span className="muted" data-zarn-role="core-install-progress-message">
              {progress.message}
            </span>
            <button type="button" className="button" data-zarn-role="core-install-cancel" onClick={onCancel}>
              {t('build:installTerminal.forceClose')}
            </button>
          </>
        ) : (
          <span className="muted">{t('build:installTerminal.finished')}</span>
        )}
      </header>
      <pre ref={terminal}>
        {lines.map((line, index) => (
          <div key={index} className={terminal_line_kind(line, succeeded)}>
            {line}
          </div>
        ))}
      </pre>
    </section>
  );
}
