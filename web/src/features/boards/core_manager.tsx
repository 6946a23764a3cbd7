// The core manager: the catalogue cores with the versions their package indexes list, installed cores
// to remove, and the install progress terminal. One operation runs at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { Modal } from '../../components/modal';
import { error_text } from '../../core/commands/error_text';
import {
  core_index_setting,
  core_sources,
  default_version,
  k_core_catalogue,
  read_core_versions,
  uninstall_core_question,
  version_choices,
  version_label,
  type CatalogueCore,
  type CoreVersions,
} from '../../core/boards/package_manager';
import { useBilingual } from '../../i18n/i18n';
import { useHardware } from './hardware_context';
import type { Notify } from './board_package_import';
import { useCoreInstallFlow } from './install_terminal';

type Listing = { state: 'loading' } | { state: 'failed' } | { state: 'listed'; versions: CoreVersions };

interface InstalledCore {
  id: string;
  installed: string;
}

function read_installed(answer: unknown): InstalledCore[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((item) => {
    const fields = (item ?? {}) as Record<string, unknown>;
    return typeof fields.id === 'string' && typeof fields.installed === 'string' ? [{ id: fields.id, installed: fields.installed }] : [];
  });
}

/** The versions of all sources of a core, the first source winning for a version. */
function merged(listings: Listing[]): CoreVersions | null {
  const listed = listings.flatMap((listing) => (listing.state === 'listed' ? [listing.versions] : []));
  if (listed.length === 0) return null;
  return { versions: [...new Set(listed.flatMap((item) => item.versions))], latest: listed[0].latest, indexUrl: listed[0].indexUrl };
}

const k_common_cores: [string, string][] = [
  ['Arduino Uno/Nano', 'arduino:avr'],
  ['ESP8266 Series', 'esp8266:esp8266'],
  ['Nano 33 BLE', 'arduino:mbed_nano'],
  ['Nano RP2040 Connect', 'arduino:mbed_rp2040'],
  ['Seeed XIAO nRF52', 'Seeeduino:nrf52'],
  ['Teensy Boards', 'teensy:avr'],
];

/** A catalogue core's own package index address in place of its default sources. */
function CustomIndex({ core, disabled, onChange }: { core: CatalogueCore; disabled: boolean; onChange: (url: string | null) => void }) {
  const { pick } = useBilingual();
  const [url, setUrl] = useState(() => localStorage.getItem(core_index_setting(core)) ?? '');
  return (
    <span className="row">
      <input aria-label={pick('镜像源 URL', 'Mirror URL')} placeholder={pick('输入自定义 JSON 链接…', 'Enter a custom JSON link…')} value={url} disabled={disabled} onChange={(event) => setUrl(event.target.value)} />
      <button type="button" className="button" disabled={disabled} onClick={() => onChange(url)}>
        {pick('刷新版本', 'Refresh versions')}
      </button>
      <button
        type="button"
        className="button"
        disabled={disabled}
        onClick={() => {
          setUrl('');
          onChange(null);
        }}
      >
        {pick('恢复默认源', 'Restore default source')}
      </button>
    </span>
  );
}

export function CoreManager({ onClose, notify }: { onClose: () => void; notify: Notify }) {
  const { pick } = useBilingual();
  const { refreshInstalledCores, reloadBoards, availableBoards } = useHardware();
  const dialogs = useDialogs();
  const [tab, setTab] = useState<'available' | 'installed'>('available');
  const [installed, setInstalled] = useState<InstalledCore[]>([]);
  const installed_version = (core: CatalogueCore) => installed.find((item) => item.id === core.id)?.installed ?? null;
  const [listings, setListings] = useState<Record<string, Listing[]>>({});
  const [chosen, setChosen] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState<string | null>(null);
  const flow = useCoreInstallFlow(notify);
  // The newest fetch of each core; an older answer, or one after the dialog closed, is dropped.
  const fetches = useRef<Record<string, number>>({});
  const open = useRef(true);

  const readInstalled = useCallback(async () => {
    try {
      setInstalled(read_installed(await invoke('get_installed_cores')));
    } catch (error) {
      console.warn('[CoreManager] installed cores unavailable', error);
    }
  }, []);

  const fetchVersions = useCallback(async (core: CatalogueCore) => {
    const tag = (fetches.current[core.id] ?? 0) + 1;
    fetches.current[core.id] = tag;
    const sources = core_sources(core, (key) => localStorage.getItem(key));
    setListings((previous) => ({ ...previous, [core.id]: sources.map(() => ({ state: 'loading' })) }));
    const answers = await Promise.all(
      sources.map(async (indexUrl): Promise<Listing> => {
        try {
          const versions = read_core_versions(await invoke('get_core_versions', { coreId: core.id, indexUrl }));
          return versions ? { state: 'listed', versions } : { state: 'failed' };
        } catch {
          return { state: 'failed' };
        }
      }),
    );
    if (!open.current || fetches.current[core.id] !== tag) return;
    setListings((previous) => ({ ...previous, [core.id]: answers }));
  }, []);

  useEffect(() => {
    open.current = true;
    void readInstalled();
    for (const core of k_core_catalogue) void fetchVersions(core);
    return () => {
      open.current = false;
    };
  }, [readInstalled, fetchVersions]);

  const run = async (label: string, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(label);
    try {
      await work();
    } finally {
      setBusy(null);
    }
  };

  // The install flow; the dialog's installed list is read again however it ended.
  const installCore = async (core: string, version: string | undefined, indexUrl: string | undefined) => {
    await flow.install(core, version, indexUrl);
    await readInstalled();
  };

  const install = (core: CatalogueCore) =>
    run(core.id, async () => {
      const versions = merged(listings[core.id] ?? []);
      const version = chosen[core.id] ?? default_version(core, versions, installed_version(core));
      if (version.trim() === '') {
        notify(pick('请输入有效的版本号', 'Enter a valid version'), 'error');
        return;
      }
      await installCore(core.id, version, versions?.indexUrl ?? core_sources(core, (key) => localStorage.getItem(key))[0]);
    });

  const [manual, setManual] = useState({ core: '', version: '', indexUrl: '' });
  const installManual = () =>
    run('manual', async () => {
      if (manual.core.trim() === '') {
        notify(pick('请输入 Core ID（例如 arduino:mbed_nano）', 'Enter a Core ID (for example arduino:mbed_nano)'), 'error');
        return;
      }
      await installCore(manual.core.trim(), manual.version.trim() || undefined, manual.indexUrl.trim() || undefined);
    });
  const addIndexOnly = () =>
    run('index', async () => {
      if (manual.indexUrl.trim() === '') {
        notify(pick('请输入有效的 Board Manager URL。', 'Enter a valid Board Manager URL.'), 'error');
        return;
      }
      notify(pick('正在后台更新 Core 索引，请稍候…', 'Updating the Core index in the background…'), 'loading');
      try {
        await invoke('update_package_index', { indexUrl: manual.indexUrl.trim() });
        notify(pick('Core 索引已更新', 'Core index updated'), 'success');
      } catch (error) {
        notify(pick(`Core 索引更新失败：${error_text(error)}`, `Core index update failed: ${error_text(error)}`), 'error');
      }
    });

  const setCustomIndex = (core: CatalogueCore, url: string | null) => {
    if (url === null || url.trim() === '') localStorage.removeItem(core_index_setting(core));
    else localStorage.setItem(core_index_setting(core), url.trim());
    void fetchVersions(core);
  };

  const uninstall = async (core: InstalledCore) => {
    if (busy || !(await dialogs.confirm({ message: uninstall_core_question(core.id, availableBoards, pick), tone: 'danger' }))) return;
    await run(`uninstall:${core.id}`, async () => {
      notify(pick(`正在卸载核心：${core.id}…`, `Uninstalling core ${core.id}…`), 'loading');
      try {
        await invoke('uninstall_core', { package: core.id });
        notify(pick(`核心 '${core.id}' 已卸载`, `Core '${core.id}' uninstalled`), 'success');
        await refreshInstalledCores({ invalidateBoardSchemas: true });
        await reloadBoards();
      } catch (error) {
        notify(pick(`卸载失败：${error_text(error)}`, `Uninstall failed: ${error_text(error)}`), 'error');
      }
      await readInstalled();
    });
  };

  return (
    <Modal label={pick('Core 管理器', 'Core manager')} onClose={onClose} closable={busy === null} className="dialog-wide board-manager" role="core-manager">
      <header className="dialog-header">
        <h2>{pick('Core 管理器', 'Core manager')}</h2>
        <span className="muted">{pick('管理 Arduino CLI 的编译环境', 'The Arduino CLI build environments')}</span>
        <button type="button" className="icon-button" aria-label={pick('关闭', 'Close')} onClick={onClose} disabled={busy !== null}>
          ×
        </button>
      </header>
      <nav className="tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'available'} data-zarn-role="core-tab-available" onClick={() => setTab('available')}>
          {pick('可用版本', 'Available versions')}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'installed'} data-zarn-role="core-tab-installed" onClick={() => setTab('installed')}>
          {pick(`已安装 (${installed.length})`, `Installed (${installed.length})`)}
        </button>
        <button type="button" className="button" disabled={busy !== null} onClick={() => k_core_catalogue.forEach((core) => void fetchVersions(core))}>
          {pick('刷新版本', 'Refresh versions')}
        </button>
      </nav>
      {tab === 'available' && (
        <ul className="plain-list">
          {k_core_catalogue.map((core) => {
            const sources = listings[core.id] ?? [];
            const versions = merged(sources);
            const isInstalled = installed.some((item) => item.id === core.id);
            const selected = chosen[core.id] ?? default_version(core, versions, installed_version(core));
            return (
              <li key={core.id} data-zarn-role="core-manager-entry" data-zarn-core-id={core.id}>
                <strong>{core.name}</strong> {isInstalled && <span className="badge">{pick('已安装', 'Installed')}</span>}
                <span className="muted" data-zarn-role="core-manager-sources">
                  {sources.map((listing) =>
                    listing.state === 'loading'
                      ? pick('正在获取版本…', 'Fetching versions…')
                      : listing.state === 'failed'
                        ? pick('获取失败，可重试或手动输入版本。', 'Fetching failed; retry or type a version.')
                        : pick(
                            `${listing.versions.versions.length} 个版本 · 最新稳定版 ${listing.versions.latest ?? '—'}`,
                            `${listing.versions.versions.length} version(s) · latest stable ${listing.versions.latest ?? '—'}`,
                          ),
                  ).join(' / ')}
                </span>
                <select
                  aria-label={pick('版本', 'Version')}
                  data-zarn-role="core-manager-version"
                  value={selected}
                  disabled={busy !== null}
                  onChange={(event) => setChosen((previous) => ({ ...previous, [core.id]: event.target.value }))}
                >
                  {version_choices(versions, selected, installed_version(core)).map((version) => (
                    <option key={version} value={version}>
                      {version_label(core, version, versions?.latest ?? null, pick, installed_version(core))}
                    </option>
                  ))}
                </select>
                <button type="button" className="button primary" data-zarn-role="core-manager-install" disabled={busy !== null} onClick={() => void install(core)}>
                  {selected === installed_version(core) ? pick('重新安装', 'Reinstall') : pick('下载', 'Download')}
                </button>
                <CustomIndex core={core} disabled={busy !== null} onChange={(url) => setCustomIndex(core, url)} />
              </li>
            );
          })}
        </ul>
      )}
      {tab === 'available' && (
        <details className="core-manual" data-zarn-role="core-manager-manual">
          <summary>
            {pick('手动安装其他 Core', 'Install another Core by hand')} <span className="badge">{pick('高级', 'Advanced')}</span>
          </summary>
          <div className="row">
            <input aria-label="Core ID" placeholder={pick('格式：厂家:架构（例 esp8266:esp8266）', 'Format: vendor:architecture (e.g. esp8266:esp8266)')} value={manual.core} onChange={(event) => setManual({ ...manual, core: event.target.value })} />
            <input aria-label={pick('版本', 'Version')} placeholder={pick('版本（可选）', 'Version (optional)')} value={manual.version} onChange={(event) => setManual({ ...manual, version: event.target.value })} />
            <input aria-label="Board Manager URL" placeholder="Board Manager URL" value={manual.indexUrl} onChange={(event) => setManual({ ...manual, indexUrl: event.target.value })} />
          </div>
          <div className="row">
            <button type="button" className="button primary" disabled={busy !== null} onClick={() => void installManual()}>
              {pick('安装自定义 Core', 'Install custom Core')}
            </button>
            <button type="button" className="button" disabled={busy !== null} onClick={() => void addIndexOnly()}>
              {pick('仅添加源并更新', 'Only add the source and update')}
            </button>
          </div>
          <table className="muted">
            <tbody>
              {k_common_cores.map(([board, id]) => (
                <tr key={id}>
                  <td>{board}</td>
                  <td>
                    <code>{id}</code>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </details>
      )}
      {tab === 'installed' && (
        <ul className="plain-list" data-zarn-role="core-manager-installed">
          {installed.length === 0 && <li className="muted">{pick('没有检测到已安装的 Core。', 'No installed Core found.')}</li>}
          {installed.map((core) => (
            <li key={core.id} data-zarn-role="core-manager-installed-core" data-zarn-core-id={core.id}>
              <strong>{core.id}</strong> <span className="muted">v{core.installed}</span>
              <button type="button" className="button" disabled={busy !== null} onClick={() => void uninstall(core)}>
                {busy === `uninstall:${core.id}` ? pick('卸载中…', 'Uninstalling…') : pick('卸载', 'Uninstall')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {flow.terminal}
      <footer className="muted">{pick('打开时自动刷新版本；安装和升级由你确认，不自动更换已有 Core。', 'Versions refresh on opening; you confirm every install and upgrade, and no installed Core is replaced by itself.')}</footer>
    </Modal>
  );
}
