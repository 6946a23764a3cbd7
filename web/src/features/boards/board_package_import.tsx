// The third-party board package dialog: a code-hosting repository's packages to install, or a local
// ZIP. Every import ends in the same follow-up: the board list is reloaded and the board's core checked.
import { useTranslation } from 'react-i18next';
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { file_dialogs } from '../app/folder_browser';
import { Modal } from '../../components/modal';
import { error_text } from '../../core/commands/error_text';
import { all_boards } from '../../core/boards/board_manager';
import {
  core_index_for,
  filter_repository_packages,
  follow_up_import,
  initial_registry,
  k_registry_provider_setting,
  k_registry_url_setting,
  read_repository_packages,
  registry_provider,
  repository_placeholder,
  url_after_provider_switch,
  type RegistryProvider,
  type RepositoryPackage,
  type ToastKind,
} from '../../core/boards/package_manager';
import { listing_failure_text } from '../../core/boards/repository_failure';
import { is_english } from '../../i18n/i18n';
import { useHardware } from './hardware_context';
import { useCoreInstallFlow } from './install_terminal';

const read_setting = (key: string) => localStorage.getItem(key);

export type Notify = (text: string, kind: ToastKind) => void;

/** What the last listing said; a failure keeps the service's reason beside what the user can do. */
function ListingLine({ listing }: { listing: { text: string; failure?: string } }) {
  return (
    <p className="muted" data-zarn-role="board-import-listing" data-zarn-listing-failed={String(listing.failure !== undefined)}>
      {listing.text}
      {listing.failure !== undefined && (
        <>
          <br />
          <span className="muted" data-zarn-role="board-import-listing-reason" data-zarn-external="">
            {listing.failure}
          </span>
        </>
      )}
    </p>
  );
}

export function BoardPackageImport({ onClose, notify }: { onClose: () => void; notify: Notify }) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const { availableBoards, reloadBoards, refreshInstalledCores } = useHardware();
  const [registry] = useState(() => initial_registry(read_setting));
  const [url, setUrl] = useState(registry.url);
  const [provider, setProvider] = useState<RegistryProvider>(registry.provider);
  const [entries, setEntries] = useState<RepositoryPackage[]>([]);
  // What the last listing said; a failure keeps the service's reason beside what the user can do.
  const [listing, setListing] = useState<{ text: string; failure?: string } | null>(null);
  const [filter, setFilter] = useState('');
  const [busy, setBusy] = useState<string | null>(null);

  const list = useCallback(async () => {
    if (url.trim() === '') {
      setListing({ text: t('build:boardPackageImport.enterTheRepositoryAddressFirst') });
      return;
    }
    localStorage.setItem(k_registry_url_setting, url);
    localStorage.setItem(k_registry_provider_setting, provider);
    try {
      const found = read_repository_packages(await invoke('search_board_packages_from_github', { url, provider }));
      if (found === null) setListing({ text: t('build:boardPackageImport.theRepositoryAnsweredInA') });
      else setListing({ text: found.length === 0 ? t('build:boardPackageImport.noInstallableBoardPackageIn') : t('build:boardPackageImport.boardPackageSFound', { length: found.length }) });
      setEntries(found ?? []);
    } catch (error) {
      setEntries([]);
      setListing({
        text: t('build:boardPackageImport.theRepositorySBoardPackages'),
        failure: listing_failure_text(error, isEnglish),
      });
    }
  }, [url, provider, isEnglish]);

  useEffect(() => {
    if (registry.first_run) {
      localStorage.setItem(k_registry_url_setting, registry.url);
      localStorage.setItem(k_registry_provider_setting, registry.provider);
    }
    if (url.trim() !== '') void list();
    // Only when the dialog opens.
  }, []);

  const flow = useCoreInstallFlow(notify);
  const afterImport = (result: unknown) =>
    follow_up_import(
      {
        invoke,
        notify,
        reload_boards: async () => {
          await reloadBoards();
          return all_boards(invoke);
        },
        // The follow-up may have installed a core: what was read of the installed cores is stale.
        refresh_cores: () => refreshInstalledCores({ invalidateBoardSchemas: true }),
        install_core: flow.installQuietly,
        index_for: (requirement) => core_index_for(requirement, read_setting),
        t,
      },
      result,
    );

  const run = async (label: string, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(label);
    try {
      await work();
    } catch (error) {
      notify(t('build:boardPackageImport.importFailed', { errorText: error_text(error) }), 'error');
    } finally {
      setBusy(null);
    }
  };

  const installEntry = (entry: RepositoryPackage) =>
    run(entry.id, async () => {
      notify(t('build:boardPackageImport.importingTheBoardPackageFrom'), 'loading');
      await afterImport(await invoke('import_board_from_github', { url: entry.tree_url, provider }));
    });

  const importZip = () =>
    run('zip', async () => {
      const chosen = await file_dialogs.open({ filters: [{ name: t('build:boardPackageImport.boardPackage'), extensions: ['zip'] }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      notify(t('build:boardPackageImport.importingTheLocalBoardPackage'), 'loading');
      await afterImport(await invoke('import_board', { path }));
      onClose();
    });

  const installed = (entry: RepositoryPackage) => availableBoards.some((board) => board.is_custom && board.id.toLowerCase() === entry.id.toLowerCase());
  return (
    <Modal label={t('build:boardPackageImport.importThirdPartyBoards')} onClose={onClose} closable={busy === null} className="dialog-wide board-manager" role="board-package-import">
      <header className="dialog-header">
        <h2>{t('build:boardPackageImport.importThirdPartyBoards')}</h2>
        <button type="button" className="icon-button" aria-label={t('build:boardPackageImport.close')} onClick={onClose} disabled={busy !== null}>
          ×
        </button>
      </header>
      <p className="muted">
        {t(
          'build:boardPackageImport.automaticQualityCheckLocalZips',
        )}
      </p>
      <div className="row">
        <select value={provider} aria-label={t('build:boardPackageImport.provider')} onChange={(event) => {
            const next = registry_provider(event.target.value);
            setUrl(url_after_provider_switch(url, next, read_setting));
            setProvider(next);
          }}
        >
          <option value="auto">{t('build:boardPackageImport.automatic')}</option>
          <option value="github">GitHub</option>
          <option value="gitee">Gitee</option>
        </select>
        <input value={url} data-zarn-role="board-import-url" placeholder={repository_placeholder(provider, t)} onChange={(event) => setUrl(event.target.value)} />
        <button type="button" className="button" data-zarn-role="board-import-list" disabled={busy !== null} onClick={() => void list()}>
          {t('build:boardPackageImport.refreshList')}
        </button>
        <button type="button" className="button primary" data-zarn-role="board-import-local-zip" disabled={busy !== null} onClick={() => void importZip()}>
          {t('build:boardPackageImport.chooseALocalZip')}
        </button>
      </div>
      {listing && <ListingLine listing={listing} />}
      {entries.length > 0 && <input type="search" value={filter} placeholder={t('build:boardPackageImport.filter')} onChange={(event) => setFilter(event.target.value)} />}
      <ul className="plain-list">
        {filter_repository_packages(entries, filter).map((entry) => (
          <li key={`${entry.id}:${entry.subdir}`} data-zarn-role="board-import-entry" data-zarn-board-id={entry.id}>
            <strong>{entry.name}</strong> <span className="muted">{entry.id} · {entry.fqbn_base}</span>
            <span className="muted">{entry.description || t('build:boardPackageImport.noDescription')}</span>
            <span className="muted">{t('build:boardPackageImport.subfolder', { value: entry.subdir || '.' })}</span>
            <button type="button" className="button" disabled={busy !== null || installed(entry)} onClick={() => void installEntry(entry)}>
              {busy === entry.id ? t('build:boardPackageImport.installing') : installed(entry) ? t('build:boardPackageImport.installed') : t('build:boardPackageImport.install')}
            </button>
          </li>
        ))}
      </ul>
      {flow.terminal}
    </Modal>
  );
}
