// Moving the data storage folder: the current folders, a target, the plan, and the restart that migrates.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../../bridge/ipc';
import { file_dialogs } from '../app/folder_browser';
import {
  gigabytes,
  k_needs_launcher,
  previous_roots_text,
  read_storage_plan,
  read_storage_status,
  read_system_paths,
  storage_error_text,
  storage_status_from_paths,
  type StoragePlan,
  type StorageStatus,
} from '../../core/settings/data_storage';
import { is_english } from '../../i18n/i18n';
import { error_text } from '../../core/commands/error_text';

export function StorageSection() {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const [status, setStatus] = useState<StorageStatus | null>(null);
  const [target, setTargetValue] = useState('');
  const [includeExternal, setIncludeExternalValue] = useState(false);
  const [plan, setPlan] = useState<StoragePlan | null>(null);
  const [busy, setBusy] = useState(false);
  const [restarting, setRestarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fail = (failure: unknown) => setError(storage_error_text(error_text(failure), isEnglish));

  // Without a launcher's storage configuration the folders still show; only moving them is refused.
  const [movable, setMovable] = useState(true);
  useEffect(() => {
    const show_refusal = (failure: unknown) => setError(storage_error_text(error_text(failure), isEnglish));
    invoke<unknown>('app_storage_status').then(
      (value) => setStatus(read_storage_status(value)),
      async (failure: unknown) => {
        show_refusal(failure);
        if (!error_text(failure).includes(k_needs_launcher)) return;
        setMovable(false);
        try {
          const [paths, roots] = await Promise.all([invoke<unknown>('get_system_paths'), invoke<unknown>('get_project_roots')]);
          const projectRoots = Array.isArray(roots) ? roots.filter((entry): entry is string => typeof entry === 'string') : [];
          setStatus(storage_status_from_paths(read_system_paths(paths), projectRoots));
        } catch (reading) {
          show_refusal(reading);
        }
      },
    );
  }, [isEnglish]);

  // A changed target or copy choice makes the last plan stale.
  const setTarget = (value: string) => {
    setTargetValue(value);
    setPlan(null);
  };
  const setIncludeExternal = (value: boolean) => {
    setIncludeExternalValue(value);
    setPlan(null);
  };

  const choose = async () => {
    try {
      const chosen = await file_dialogs.open({ directory: true, title: t('storage.choose') });
      const folder = Array.isArray(chosen) ? chosen[0] : chosen;
      if (folder) setTarget(folder);
    } catch (failure) {
      fail(failure);
    }
  };

  const inspect = async () => {
    setBusy(true);
    setError(null);
    try {
      setPlan(read_storage_plan(await invoke('app_storage_plan', { target: target.trim(), includeExternal })));
    } catch (failure) {
      fail(failure);
    } finally {
      setBusy(false);
    }
  };

  const restart = async () => {
    if (!plan) return;
    setBusy(true);
    setError(null);
    try {
      await invoke('app_storage_schedule', { target: plan.target, includeExternal: plan.includeExternal });
      setRestarting(true);
    } catch (failure) {
      fail(failure);
      setBusy(false);
    }
  };

  const folders: [string, string | undefined][] = [
    ['storage.current', status?.root],
    ['storage.assets', status?.assets],
    ['storage.build', status?.temp],
    ['storage.projects', status?.projects],
  ];
  const locked = busy || restarting || !movable;

  return (
    <section className="settings-section" data-zarn-role="settings-storage">
      <h3>{t('storage.dataTitle')}</h3>
      <dl className="folder-list">
        {folders.map(([label, path]) => (
          <div key={label}>
            <dt>{t(label)}</dt>
            <dd className="selectable">{path || t(status || error ? 'storage.unknown' : 'storage.reading')}</dd>
          </div>
        ))}
      </dl>
      {status && status.previousRoots.length > 0 && (
        <p className="muted">
          {t('storage.previous')} {previous_roots_text(status.previousRoots, isEnglish)}
        </p>
      )}
      <div className="row">
        <input
          type="text"
          aria-label={t('storage.target')}
          placeholder="/srv/ZarnData"
          value={target}
          disabled={locked}
          onChange={(event) => setTarget(event.target.value)}
        />
        <button type="button" className="button" disabled={locked} onClick={() => void choose()}>
          {t('storage.choose')}
        </button>
      </div>
      {status?.externalAssets && (
        <label className="switch">
          <input type="checkbox" checked={includeExternal} disabled={locked} onChange={(event) => setIncludeExternal(event.target.checked)} />
          {t('storage.includeExternal')}
          <span className="muted">{t('storage.externalHint')}</span>
        </label>
      )}
      <div className="row">
        <button type="button" className="button" disabled={locked || target.trim() === ''} onClick={() => void inspect()}>
          {t('storage.inspect')}
        </button>
      </div>
      {plan && (
        <div className="plan" data-zarn-role="storage-plan">
          <p>{t('storage.plan', { files: plan.files, size: gigabytes(plan.bytes), available: gigabytes(plan.available) })}</p>
          <button type="button" className="button primary" disabled={locked} onClick={() => void restart()}>
            {t('storage.restart')}
          </button>
        </div>
      )}
      {restarting && <p>{t('storage.restarting')}</p>}
      {error && <p className="error-line">{error}</p>}
    </section>
  );
}
