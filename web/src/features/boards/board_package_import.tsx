// The third-party board package dialog: a code-hosting repository's packages to install, or a local
// ZIP. Every import ends in the same follow-up: the board list is reloaded and the board's core checked.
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
import { useBilingual } from '../../i18n/i18n';
import { useHardware } from './hardware_context';
import { useCoreInstallFlow } from './install_terminal';

const read_setting = (key: string) => localStorage.getItem(key);

export type Notify = (text: string, kind: ToastKind) => void;

export function BoardPackageImport({ onClose, notify }: { onClose: () => void; notify: Notify }) {
  const { pick, isEnglish } = useBilingual();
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
      setListing({ text: pick('请先填写仓库地址', 'Enter the repository address first') });
      return;
    }
    localStorage.setItem(k_registry_url_setting, url);
    localStorage.setItem(k_registry_provider_setting, provider);
    try {
      const found = read_repository_packages(await invoke('search_board_packages_from_github', { url, provider }));
      if (found === null) setListing({ text: pick('仓库返回格式错误', 'The repository answered in a wrong format') });
      else setListing({ text: found.length === 0 ? pick('仓库中未找到可安装的板卡包', 'No installable board package in the repository') : pick(`共找到 ${found.length} 个板卡包`, `${found.length} board package(s) found`) });
      setEntries(found ?? []);
    } catch (error) {
      setEntries([]);
      setListing({
        text: pick('无法获取仓库中的板卡包列表（可能未联网）。可稍后点击“刷新列表”重试，或选择本地 ZIP。', 'The repository’s board packages could not be listed (perhaps there is no network). Press “Refresh list” to try again, or choose a local ZIP.'),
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
        pick,
      },
      result,
    );

  const run = async (label: string, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(label);
    try {
      await work();
    } catch (error) {
      notify(pick(`导入失败：${error_text(error)}`, `Import failed: ${error_text(error)}`), 'error');
    } finally {
      setBusy(null);
    }
  };

  const installEntry = (entry: RepositoryPackage) =>
    run(entry.id, async () => {
      notify(pick('正在从云端仓库导入开发板包…', 'Importing the board package from the repository…'), 'loading');
      await afterImport(await invoke('import_board_from_github', { url: entry.tree_url, provider }));
    });

  const importZip = () =>
    run('zip', async () => {
      const chosen = await file_dialogs.open({ filters: [{ name: pick('开发板包', 'Board package'), extensions: ['zip'] }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      notify(pick('正在导入本地开发板包…', 'Importing the local board package…'), 'loading');
      await afterImport(await invoke('import_board', { path }));
      onClose();
    });

  const installed = (entry: RepositoryPackage) => availableBoards.some((board) => board.is_custom && board.id.toLowerCase() === entry.id.toLowerCase());
  return (
    <Modal label={pick('导入第三方板卡', 'Import third-party boards')} onClose={onClose} closable={busy === null} className="dialog-wide board-manager" role="board-package-import">
      <header className="dialog-header">
        <h2>{pick('导入第三方板卡', 'Import third-party boards')}</h2>
        <button type="button" className="icon-button" aria-label={pick('关闭', 'Close')} onClick={onClose} disabled={busy !== null}>
          ×
        </button>
      </header>
      <p className="muted">
        {pick(
          '自动质量检查：本地 ZIP 与仓库包使用同一套目录、路径安全、依赖、许可证、兼容性和内容哈希规则。确定性错误会阻止导入；通过或警告仅代表本机静态检查，不代表 Zarn 官方背书或真板认证。',
          'Automatic quality check: local ZIPs and repository packages follow the same rules for layout, path safety, dependencies, licence, compatibility and content hashes. Certain errors stop the import; a pass or a warning is only a static check on this computer, no endorsement by Zarn and no certification on a real board.',
        )}
      </p>
      <div className="row">
        <select value={provider} aria-label={pick('仓库类型', 'Provider')} onChange={(event) => {
            const next = registry_provider(event.target.value);
            setUrl(url_after_provider_switch(url, next, read_setting));
            setProvider(next);
          }}
        >
          <option value="auto">{pick('自动', 'Automatic')}</option>
          <option value="github">GitHub</option>
          <option value="gitee">Gitee</option>
        </select>
        <input value={url} data-zarn-role="board-import-url" placeholder={repository_placeholder(provider, pick)} onChange={(event) => setUrl(event.target.value)} />
        <button type="button" className="button" data-zarn-role="board-import-list" disabled={busy !== null} onClick={() => void list()}>
          {pick('刷新列表', 'Refresh list')}
        </button>
        <button type="button" className="button primary" data-zarn-role="board-import-local-zip" disabled={busy !== null} onClick={() => void importZip()}>
          {pick('选择本地 ZIP', 'Choose a local ZIP')}
        </button>
      </div>
      {listing && (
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
      )}
      {entries.length > 0 && <input type="search" value={filter} placeholder={pick('筛选', 'Filter')} onChange={(event) => setFilter(event.target.value)} />}
      <ul className="plain-list">
        {filter_repository_packages(entries, filter).map((entry) => (
          <li key={`${entry.id}:${entry.subdir}`} data-zarn-role="board-import-entry" data-zarn-board-id={entry.id}>
            <strong>{entry.name}</strong> <span className="muted">{entry.id} · {entry.fqbn_base}</span>
            <span className="muted">{entry.description || pick('无描述', 'No description')}</span>
            <span className="muted">{pick(`子路径：${entry.subdir || '.'}`, `Subfolder: ${entry.subdir || '.'}`)}</span>
            <button type="button" className="button" disabled={busy !== null || installed(entry)} onClick={() => void installEntry(entry)}>
              {busy === entry.id ? pick('安装中…', 'Installing…') : installed(entry) ? pick('已安装', 'Installed') : pick('安装', 'Install')}
            </button>
          </li>
        ))}
      </ul>
      {flow.terminal}
    </Modal>
  );
}
