// Software updates on the home screen: announcing the home page to the core, the automatic reminder,
// checking, downloading and installing, and the dialog that shows it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, subscribe } from '../../bridge/ipc';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import {
  progress_text,
  read_update_info,
  read_update_progress,
  take_reminder,
  update_busy,
  update_transferring,
  type UpdateInfo,
  type UpdateState,
} from '../../core/settings/updates';
import { error_text } from '../../core/commands/error_text';

export interface Updates {
  state: UpdateState;
  version: string | null;
  suppressed: boolean;
  available: UpdateInfo | null;
  progress: { downloaded: number; total: number };
  error: string | null;
  preferenceError: string | null;
  dialogOpen: boolean;
  check(manual: boolean): void;
  download(): void;
  install(): void;
  cancel(): void;
  setSuppressed(value: boolean): void;
  closeDialog(): void;
}

/** Lives as long as the home screen is shown. */
export function useUpdates(): Updates {
  const [state, setState] = useState<UpdateState>('idle');
  const [version, setVersion] = useState<string | null>(null);
  const [suppressed, setSuppressedValue] = useState(false);
  const [available, setAvailable] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState({ downloaded: 0, total: 0 });
  const [error, setError] = useState<string | null>(null);
  const [preferenceError, setPreferenceError] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const stateRef = useRef(state);
  stateRef.current = state;
  const availableRef = useRef(available);
  availableRef.current = available;
  // A check waits until the core knows the home page is shown.
  const announced = useRef<Promise<unknown>>(Promise.resolve());

  const check = useCallback((manual: boolean) => {
    if (update_busy(stateRef.current)) return;
    stateRef.current = 'checking';
    if (manual) {
      setState('checking');
      setError(null);
      setDialogOpen(true);
    }
    void announced.current
      .then(() => invoke<unknown>('app_update_check', { manual }))
      .then(
        (value) => {
          const found = read_update_info(value);
          setAvailable(found);
          setState(found ? 'available' : 'latest');
          if (found || manual) setDialogOpen(true);
        },
        (failure: unknown) => {
          if (manual) {
            setState('error');
            setError(error_text(failure));
          } else {
            setState('idle');
          }
        },
      );
  }, []);

  useEffect(() => {
    let alive = true;
    announced.current = invoke('app_update_home', { home: true }).catch(() => {});
    invoke<{ currentVersion?: unknown; suppressReminders?: unknown }>('app_update_status').then(
      (status) => {
        if (!alive) return;
        setVersion(typeof status?.currentVersion === 'string' ? status.currentVersion : null);
        const suppressReminders = status?.suppressReminders === true;
        setSuppressedValue(suppressReminders);
        if (take_reminder(Date.now(), suppressReminders)) check(false);
      },
      () => {},
    );
    const unlisten = subscribe('app-update-progress', (payload: unknown) => {
      const event = read_update_progress(payload);
      if (!event) return;
      setProgress({ downloaded: event.downloaded, total: event.total });
      setState(event.stage);
    });
    return () => {
      alive = false;
      unlisten();
      void invoke('app_update_home', { home: false }).catch(() => {});
    };
  }, [check]);

  const download = useCallback(() => {
    if (update_busy(stateRef.current)) return;
    stateRef.current = 'downloading';
    setState('downloading');
    setError(null);
    setProgress({ downloaded: 0, total: availableRef.current?.size ?? 0 });
    invoke('app_update_download').then(
      () => setState('ready'),
      (failure: unknown) => {
        setState('error');
        setError(error_text(failure));
      },
    );
  }, []);

  const install = useCallback(() => {
    setState('installing');
    setError(null);
    invoke('app_update_install').catch((failure: unknown) => {
      setState('ready');
      setError(error_text(failure));
    });
  }, []);

  const cancel = useCallback(() => void invoke('app_update_cancel').catch(() => {}), []);

  const setSuppressed = useCallback((value: boolean) => {
    invoke('app_update_preferences', { suppressReminders: value }).then(
      () => {
        setSuppressedValue(value);
        setPreferenceError(null);
      },
      (failure: unknown) => setPreferenceError(error_text(failure)),
    );
  }, []);

  return {
    state,
    version,
    suppressed,
    available,
    progress,
    error,
    preferenceError,
    dialogOpen,
    check,
    download,
    install,
    cancel,
    setSuppressed,
    closeDialog: () => setDialogOpen(false),
  };
}

export function UpdateSection({ updates }: { updates: Updates }) {
  const { t } = useTranslation();
  return (
    <section className="settings-section" data-zarn-role="settings-updates">
      <h3>{t('updates.title')}</h3>
      <p>{t('updates.current', { version: updates.version ?? '—' })}</p>
      <div className="row">
        <button type="button" className="button" disabled={update_busy(updates.state)} onClick={() => updates.check(true)}>
          {t('updates.check')}
        </button>
        <label className="switch">
          <input type="checkbox" checked={updates.suppressed} onChange={(event) => updates.setSuppressed(event.target.checked)} />
          {t('updates.suppress')}
        </label>
      </div>
      {updates.preferenceError && <p className="error-line">{updates.preferenceError}</p>}
      <p className="muted">{t('updates.hint')}</p>
    </section>
  );
}

export function UpdateDialog({ updates }: { updates: Updates }) {
  const { t } = useTranslation();
  const { state, available } = updates;
  if (!updates.dialogOpen) return null;
  const transferring = update_transferring(state);
  const running = update_busy(state);
  const total = Math.max(1, updates.progress.total);
  return (
    <Modal label={t('updates.title')} onClose={updates.closeDialog} closable={!transferring} role="update-dialog">
      <header className="dialog-head">
        <h2>{t('updates.title')}</h2>
        <button type="button" className="icon-button close" aria-label={t('common.actions.close')} disabled={transferring} onClick={updates.closeDialog}>
          ×
        </button>
      </header>
      <p>{t('updates.current', { version: updates.version ?? '—' })}</p>
      {available && (state === 'available' || state === 'error' || transferring || state === 'ready') && (
        <>
          <p>{t('updates.newVersion', { version: available.version })}</p>
          <pre className="update-notes">{available.notes}</pre>
        </>
      )}
      {state === 'checking' && <p>{t('updates.checking')}</p>}
      {state === 'latest' && <p data-zarn-role="update-latest">{t('updates.latest')}</p>}
      {transferring && <p>{t(`updates.${state}`)}</p>}
      {(state === 'downloading' || state === 'verifying') && (
        <>
          <progress max={total} value={Math.min(updates.progress.downloaded, total)} />
          <p className="muted">{progress_text(updates.progress)}</p>
        </>
      )}
      {state === 'ready' && <p>{t('updates.ready')}</p>}
      {updates.error && <p className="error-line">{updates.error}</p>}
      <div className="dialog-actions">
        {(state === 'downloading' || state === 'verifying') && (
          <button type="button" className="button" onClick={updates.cancel}>
            {t('updates.cancel')}
          </button>
        )}
        {!running && (
          <button type="button" className="button" onClick={updates.closeDialog}>
            {t('updates.later')}
          </button>
        )}
        {available && (state === 'available' || state === 'error') && (
          <button type="button" className="button primary" {...k_dialog_primary} onClick={updates.download}>
            {t('updates.download')}
          </button>
        )}
        {!available && state === 'error' && (
          <button type="button" className="button primary" {...k_dialog_primary} onClick={() => updates.check(true)}>
            {t('updates.retry')}
          </button>
        )}
        {state === 'ready' && (
          <button type="button" className="button primary" {...k_dialog_primary} onClick={updates.install}>
            {t('updates.install')}
          </button>
        )}
      </div>
    </Modal>
  );
}
