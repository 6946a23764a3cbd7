// The project folders dialog: the folders projects live in (the first is the default), and a read-only
// view of the system paths the application uses.
import './settings.css';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../../bridge/ipc';
import { file_dialogs } from '../app/folder_browser';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import { add_root, make_default_root, roots_to_save } from '../../core/dashboard/project_roots';
import { read_system_paths, system_path_label, type SystemPath } from '../../core/settings/data_storage';
import { is_english } from '../../i18n/i18n';
import { error_text, open_failure_text } from '../../core/commands/error_text';

function SystemPathsView({ paths, loading, error, onRecheck }: { paths: SystemPath[]; loading: boolean; error: string | null; onRecheck: () => void }) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const [openError, setOpenError] = useState<string | null>(null);
  return (
    <>
      <p className="notice-inline">{t('dashboard.storage.diagnostics.notice')}</p>
      <div className="section-head">
        <div>
          <h3>{t('dashboard.storage.diagnostics.pathsTitle')}</h3>
          <p className="muted">{t('dashboard.storage.diagnostics.pathsDescription')}</p>
        </div>
        <button type="button" className="button" disabled={loading} onClick={onRecheck}>
          {t('dashboard.storage.diagnostics.recheck')}
        </button>
      </div>
      {error && <p className="error-line">{error}</p>}
      {openError && <p className="error-line">{openError}</p>}
      {loading ? (
        <p className="muted">{t('dashboard.storage.diagnostics.loading')}</p>
      ) : paths.length === 0 ? (
        <p className="muted">{t('dashboard.storage.diagnostics.empty')}</p>
      ) : (
        <ul className="path-list" data-zarn-role="system-paths">
          {paths.map((entry) => (
            <li key={`${entry.label}:${entry.path}`}>
              <button
                type="button"
                className="path-row"
                disabled={!entry.exists}
                data-exists={entry.exists}
                title={t(entry.exists ? 'dashboard.storage.diagnostics.openPath' : 'dashboard.storage.diagnostics.missingPath')}
                onClick={() =>
                  invoke('open_path_in_explorer', { path: entry.path }).then(
                    () => setOpenError(null),
                    (failure: unknown) => setOpenError(`${t('dashboard.storage.errors.openPath')}: ${open_failure_text(failure, isEnglish)}`),
                  )
                }
              >
                <span className={entry.exists ? 'mark ok' : 'mark muted'} aria-hidden="true">
                  {entry.exists ? '✓' : '○'}
                </span>
                <span className="path-text">
                  <span className="path-label">{system_path_label(entry.label, isEnglish)}</span>
                  <code>{entry.path}</code>
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

export function ProjectFoldersDialog({ onClose, onSaved }: { onClose: () => void; onSaved: () => void }) {
  const { t } = useTranslation();
  
  const [view, setView] = useState<'folders' | 'paths'>('folders');
  const [roots, setRoots] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [paths, setPaths] = useState<SystemPath[] | null>(null);
  const [pathsLoading, setPathsLoading] = useState(false);
  const [pathsError, setPathsError] = useState<string | null>(null);

  useEffect(() => {
    invoke<unknown>('get_project_roots').then(
      (value) => setRoots(Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : []),
      (failure: unknown) => setError(`${t('common:projectFoldersDialog.failedToReadTheProject')}: ${error_text(failure)}`),
    );
  }, []);

  const readPaths = useCallback(() => {
    setPathsLoading(true);
    setPathsError(null);
    invoke<unknown>('get_system_paths')
      .then(
        (value) => setPaths(read_system_paths(value)),
        (failure: unknown) => {
          setPaths([]);
          setPathsError(`${t('dashboard.storage.errors.readDiagnostics')}: ${error_text(failure)}`);
        },
      )
      .finally(() => setPathsLoading(false));
  }, [t]);

  const showPaths = () => {
    setView('paths');
    if (paths === null) readPaths();
  };

  const addFolder = async () => {
    try {
      const chosen = await file_dialogs.open({ directory: true, title: t('common:projectFoldersDialog.addAProjectFolder') });
      const folder = Array.isArray(chosen) ? chosen[0] : chosen;
      if (folder) setRoots((current) => add_root(current, folder));
    } catch (failure) {
      setError(error_text(failure));
    }
  };

  const save = async () => {
    const kept = roots_to_save(roots);
    if (!kept) {
      setError(t('common:projectFoldersDialog.keepAtLeastOneProject'));
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await invoke('set_project_roots', { paths: kept });
      onSaved();
      onClose();
    } catch (failure) {
      setError(`${t('common:projectFoldersDialog.failedToSaveTheProject')}: ${error_text(failure)}`);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      label={t('dashboard.storage.title')}
      onClose={onClose}
      onEscape={view === 'paths' ? () => setView('folders') : onClose}
      closable={!saving}
      className="dialog-wide"
      role="project-folders-dialog"
    >
      <header className="dialog-head">
        {view === 'paths' && (
          <button type="button" className="button" onClick={() => setView('folders')}>
            ← {t('common.actions.back')}
          </button>
        )}
        <div>
          <h2>{t('dashboard.storage.title')}</h2>
          {view === 'paths' && <p className="muted">{t('dashboard.storage.diagnostics.subtitle')}</p>}
        </div>
        <button type="button" className="icon-button close" aria-label={t('common.actions.close')} disabled={saving} onClick={onClose}>
          ×
        </button>
      </header>
      <div className="dialog-body">
        {view === 'folders' ? (
          <>
            <p className="muted">{t('common:projectFoldersDialog.theFirstFolderIsThe')}</p>
            <ul className="path-list" data-zarn-role="project-roots">
              {roots.map((root, index) => (
                <li key={root} className="root-row">
                  <code>{root}</code>
                  {index === 0 ? (
                    <span className="badge">{t('common:projectFoldersDialog.default')}</span>
                  ) : (
                    <button type="button" className="button" onClick={() => setRoots(make_default_root(roots, root))}>
                      {t('common:projectFoldersDialog.makeDefault')}
                    </button>
                  )}
                  <button
                    type="button"
                    className="button"
                    onClick={() => invoke('open_path_in_explorer', { path: root }).catch((failure: unknown) => setError(error_text(failure)))}
                  >
                    {t('common:projectFoldersDialog.open')}
                  </button>
                  <button type="button" className="button" onClick={() => setRoots(roots.filter((entry) => entry !== root))}>
                    {t('common:projectFoldersDialog.remove')}
                  </button>
                </li>
              ))}
            </ul>
            {error && <p className="error-line">{error}</p>}
          </>
        ) : (
          <SystemPathsView paths={paths ?? []} loading={pathsLoading} error={pathsError} onRecheck={readPaths} />
        )}
      </div>
      <footer className="dialog-actions">
        {view === 'folders' ? (
          <>
            <button type="button" className="button" onClick={showPaths}>
              {t('dashboard.storage.diagnostics.title')}
            </button>
            <span className="spacer" />
            <button type="button" className="button" onClick={() => void addFolder()}>
              {t('common:projectFoldersDialog.addFolder')}
            </button>
            <button type="button" className="button primary" {...k_dialog_primary} disabled={saving} onClick={() => void save()}>
              {t('common.actions.save')}
            </button>
          </>
        ) : (
          <button type="button" className="button" onClick={() => setView('folders')}>
            {t('dashboard.storage.diagnostics.backToStorage')}
          </button>
        )}
      </footer>
    </Modal>
  );
}
