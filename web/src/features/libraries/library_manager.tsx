// The library manager: the libraries the active board sees, registry libraries to install and local
// Arduino ZIPs to import. Every change is a core command; one runs at a time.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../bridge/ipc';
import { dialogs } from '../../bridge/shell';
import { Modal } from '../../components/modal';
import { useBilingual } from '../../i18n/i18n';
import { useHardware } from '../boards/hardware_context';

type Tab = 'installed' | 'discover' | 'import';

interface BoardLibrary {
  id: string;
  name: string;
  version: string;
  path: string;
  location: string;
  user_installed: boolean;
}

interface RegistryEntry {
  id: string;
  name: string;
  version: string;
  url: string;
  description?: string;
}

interface ArduinoLibrary {
  name: string;
  version: string;
  source: string | null;
  quality: string | null;
}

function as_text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function board_libraries(list: unknown[]): BoardLibrary[] {
  return list.flatMap((item) => {
    if (!item || typeof item !== 'object') return [];
    const entry = item as Record<string, unknown>;
    return [{ id: as_text(entry.id), name: as_text(entry.name), version: as_text(entry.version), path: as_text(entry.path), location: as_text(entry.location), user_installed: entry.user_installed === true }];
  });
}

function registry_entries(text: string): RegistryEntry[] {
  const document = JSON.parse(text) as { libraries?: unknown };
  if (!Array.isArray(document.libraries)) return [];
  return document.libraries.flatMap((item) => {
    if (!item || typeof item !== 'object') return [];
    const entry = item as Record<string, unknown>;
    return [{ id: as_text(entry.id), name: as_text(entry.name), version: as_text(entry.version), url: as_text(entry.url), description: as_text(entry.description) }];
  });
}

function arduino_libraries(text: string): ArduinoLibrary[] {
  const document = JSON.parse(text) as { installed_libraries?: unknown };
  if (!Array.isArray(document.installed_libraries)) return [];
  return document.installed_libraries.flatMap((item) => {
    const library = (item as { library?: Record<string, unknown> } | null)?.library;
    if (!library) return [];
    const source = library.zarn_install_source as { source?: unknown } | undefined;
    const report = library.zarn_quality_report as { status?: unknown } | undefined;
    return [{ name: as_text(library.name), version: as_text(library.version), source: source ? as_text(source.source) : null, quality: report ? as_text(report.status) : null }];
  });
}

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function LibraryManager({
  onClose,
  notify,
  blockPackageImport,
}: {
  onClose: () => void;
  notify: (text: string, kind: 'success' | 'error') => void;
  /** The block package import of the open project, shown on the Import tab. */
  blockPackageImport?: ReactNode;
}) {
  const { pick } = useBilingual();
  const { activeBoard, activeBoardPackageId, availableLibraries, reloadLibraries } = useHardware();
  const [tab, setTab] = useState<Tab>('installed');
  const [busy, setBusy] = useState<string | null>(null);
  const [arduino, setArduino] = useState<ArduinoLibrary[]>([]);
  const [registryUrl, setRegistryUrl] = useState(() => localStorage.getItem('zarn_custom_registry_url') ?? '');
  const [provider, setProvider] = useState(() => localStorage.getItem('zarn_custom_registry_provider') ?? 'auto');
  const [entries, setEntries] = useState<RegistryEntry[]>([]);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const reloadArduino = useCallback(async () => {
    try {
      const text = await invoke<string>('list_arduino_libraries', {});
      if (mounted.current) setArduino(arduino_libraries(text));
    } catch (error) {
      notify(pick('读取 Arduino 库失败：', 'Failed to list Arduino libraries: ') + error_text(error), 'error');
    }
  }, [notify, pick]);

  useEffect(() => {
    void reloadLibraries(activeBoard, activeBoardPackageId);
    void reloadArduino();
  }, [activeBoard, activeBoardPackageId, reloadLibraries, reloadArduino]);

  const run = async (label: string, work: () => Promise<void>) => {
    if (busy) {
      notify(pick(`正在处理“${busy}”`, `Busy with "${busy}"`), 'error');
      return;
    }
    setBusy(label);
    try {
      await work();
    } catch (error) {
      notify(pick('操作失败：', 'Operation failed: ') + error_text(error), 'error');
    } finally {
      if (mounted.current) setBusy(null);
    }
  };

  const readRegistry = () =>
    run(pick('读取仓库', 'Read repository'), async () => {
      if (!registryUrl.trim()) {
        notify(pick('请输入仓库地址', 'Enter a repository address'), 'error');
        return;
      }
      localStorage.setItem('zarn_custom_registry_url', registryUrl);
      localStorage.setItem('zarn_custom_registry_provider', provider);
      const text = await invoke<string>('fetch_custom_registry', { url: registryUrl.trim(), provider });
      setEntries(registry_entries(text));
    });

  const installEntry = (entry: RegistryEntry) =>
    run(entry.name, async () => {
      const id = await invoke<string>('install_library_from_url', { url: entry.url, board: activeBoard, boardPackageId: activeBoardPackageId || null });
      if (!id) throw new Error('Installer did not return a package ID');
      await reloadLibraries(activeBoard, activeBoardPackageId);
      notify(pick(`${entry.name} 安装成功`, `${entry.name} installed`), 'success');
    });

  const deleteLibrary = (library: BoardLibrary) =>
    run(library.name, async () => {
      await invoke<string>('delete_library', { id: library.id, board: activeBoard, path: library.path });
      await reloadLibraries(activeBoard, activeBoardPackageId);
      notify(pick(`${library.name} 已删除`, `${library.name} deleted`), 'success');
    });

  const importArduinoZip = () =>
    run(pick('导入 Arduino ZIP', 'Import Arduino ZIP'), async () => {
      const chosen = await dialogs.open({ multiple: true, filters: [{ name: 'Arduino library ZIP', extensions: ['zip'] }] });
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      let succeeded = 0;
      for (const path of paths) {
        try {
          await invoke<string>('install_arduino_library_zip', { path });
          succeeded++;
        } catch (error) {
          notify(pick('导入失败：', 'Import failed: ') + error_text(error), 'error');
        }
      }
      if (succeeded > 0) {
        await reloadArduino();
        notify(pick(`Arduino 导入完成：成功 ${succeeded}`, `Arduino import done: ${succeeded} succeeded`), 'success');
        setTab('installed');
      }
    });

  const libraries = board_libraries(availableLibraries);
  return (
    <Modal label={pick('库与依赖', 'Libraries and dependencies')} onClose={onClose} closable={busy === null} className="dialog-wide library-manager" role="library-manager">
      <header className="dialog-header">
        <h2>{pick('库与依赖', 'Libraries and dependencies')}</h2>
        <span className="muted">{activeBoard}</span>
        <button type="button" className="icon-button" aria-label={pick('关闭', 'Close')} onClick={onClose} disabled={busy !== null}>
          ×
        </button>
      </header>
      <nav className="tabs" role="tablist">
        {(
          [
            ['installed', pick('已安装', 'Installed')],
            ['discover', pick('在线获取', 'Discover')],
            ['import', pick('导入', 'Import')],
          ] as const
        ).map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} data-zarn-role={`library-tab-${id}`} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </nav>
      {busy && <p className="muted" data-zarn-role="library-operation">{busy}…</p>}
      {tab === 'installed' && (
        <section data-zarn-role="library-installed">
          <h3>{pick('积木库与板卡库', 'Board libraries')}</h3>
          {libraries.length === 0 && <p className="muted">{pick('当前板卡没有提供额外积木库', 'The board has no extra libraries')}</p>}
          <ul className="plain-list">
            {libraries.map((library) => (
              <li key={library.path} data-zarn-role="library-entry" data-library-id={library.id}>
                <strong>{library.name}</strong> <span className="muted">v{library.version} · {library.location}</span>
                {library.user_installed ? (
                  <button type="button" className="button" onClick={() => void deleteLibrary(library)}>
                    {pick('删除', 'Delete')}
                  </button>
                ) : (
                  <span className="muted">{pick('受保护', 'Protected')}</span>
                )}
              </li>
            ))}
          </ul>
          <h3>{pick('Arduino 已安装库', 'Installed Arduino libraries')}</h3>
          <ul className="plain-list">
            {arduino.slice(0, 20).map((library) => (
              <li key={library.name} data-zarn-role="arduino-library-entry" data-library-name={library.name} data-library-source={library.source ?? ''}>
                <strong>{library.name}</strong> <span className="muted">v{library.version}</span>
                {library.quality && <span className="badge">{library.quality}</span>}
              </li>
            ))}
          </ul>
        </section>
      )}
      {tab === 'discover' && (
        <section data-zarn-role="library-discover">
          <div className="row">
            <select value={provider} onChange={(event) => setProvider(event.target.value)} aria-label={pick('仓库类型', 'Provider')}>
              <option value="auto">auto</option>
              <option value="github">GitHub</option>
              <option value="gitee">Gitee</option>
            </select>
            <input
              value={registryUrl}
              data-zarn-role="library-registry-url"
              placeholder={pick('仓库地址', 'Repository address')}
              onChange={(event) => setRegistryUrl(event.target.value)}
              onKeyDown={(event) => event.key === 'Enter' && void readRegistry()}
            />
            <button type="button" className="button" data-zarn-role="library-registry-read" onClick={() => void readRegistry()}>
              {pick('读取仓库', 'Read repository')}
            </button>
          </div>
          <ul className="plain-list">
            {entries.map((entry) => {
              const installed = libraries.some((library) => library.user_installed && library.id.toLowerCase() === entry.id.toLowerCase());
              return (
                <li key={`${entry.id}:${entry.url}`} data-zarn-role="library-registry-entry" data-library-id={entry.id}>
                  <strong>{entry.name}</strong> <span className="muted">v{entry.version}</span>
                  <button type="button" className="button" disabled={installed} onClick={() => void installEntry(entry)}>
                    {installed ? pick('已安装', 'Installed') : pick('安装', 'Install')}
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {tab === 'import' && (
        <section data-zarn-role="library-import">
          <p className="muted">{pick('导入前自动质量检查。本机静态检查不代表 Zarn 官方背书，也不等同于发布者签名或真板验证。', 'Every import passes a local quality check first; it is no endorsement.')}</p>
          <button type="button" className="button primary" data-zarn-role="library-import-arduino-zip" onClick={() => void importArduinoZip()}>
            {pick('导入 Arduino 库 ZIP', 'Import Arduino library ZIP')}
          </button>
          {blockPackageImport}
        </section>
      )}
    </Modal>
  );
}
