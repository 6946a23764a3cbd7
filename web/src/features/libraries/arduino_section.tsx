// Arduino source libraries in the Discover tab: search the Arduino library index (the newest search
// wins, 60 s at most), the installed list, the index update, and install, update and uninstall.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { error_text } from '../../core/commands/error_text';
import {
  installed_arduino_copy,
  installed_matching,
  k_quick_searches,
  k_search_timeout_code,
  k_search_timeout_ms,
  missing_version_text,
  read_search_answer,
  result_count_text,
  type ArduinoLibrary,
  type SearchAnswer,
  type SearchResult,
} from '../../core/libraries/arduino_libraries';
import { summarize_error } from '../../core/libraries/error_summary';
import type { InitialSearch, ManagerTools } from './manager_tools';
import { QualityBadge, QualityReportView } from './quality_report_view';

function with_timeout<T>(work: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = window.setTimeout(() => reject({ code: k_search_timeout_code, message: 'search timed out' }), ms);
    work.then(
      (value) => {
        window.clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        window.clearTimeout(timer);
        reject(error);
      },
    );
  });
}

type Status =
  | { kind: 'idle' }
  | { kind: 'searching'; query: string }
  | { kind: 'done'; answer: SearchAnswer; query: string }
  | { kind: 'failed'; message: string; query: string };

type Row = SearchResult & { versionText: string };

/** An installed library as a row: what its own library.properties says. */
function installed_row(library: ArduinoLibrary, pick: (zh: string, en: string) => string): Row {
  return { ...library, versions: [], versionText: library.version || missing_version_text(library, pick) };
}

export function ArduinoSection({
  tools,
  listMode,
  onListMode,
  shown,
  initialSearch,
  onInitialSearch,
}: {
  tools: ManagerTools;
  listMode: 'results' | 'installed';
  onListMode: (mode: 'results' | 'installed') => void;
  /** Changes whenever the section is asked for: it then scrolls into view, below the block libraries. */
  shown: number;
  initialSearch?: InitialSearch;
  onInitialSearch: () => void;
}) {
  const { pick, notify, run, blocked, blockedTitle, arduino, reloadArduino } = tools;
  const dialogs = useDialogs();
  const [query, setQuery] = useState('');
  const [status, setStatus] = useState<Status>({ kind: 'idle' });
  const [versions, setVersions] = useState<Record<string, string>>({});
  const searches = useRef(0);
  const seenRequest = useRef<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const section = useRef<HTMLElement>(null);
  useEffect(() => {
    if (shown > 0) section.current?.scrollIntoView({ block: 'start' });
  }, [shown]);

  const search = async (text: string) => {
    const request = ++searches.current;
    const wanted = text.trim();
    onListMode('results');
    if (wanted === '') {
      setStatus({ kind: 'idle' });
      return;
    }
    setStatus({ kind: 'searching', query: wanted });
    try {
      const document = await with_timeout(invoke<string>('search_arduino_libraries', { query: wanted }), k_search_timeout_ms);
      if (tools.alive() && request === searches.current) setStatus({ kind: 'done', answer: read_search_answer(document), query: wanted });
    } catch (error) {
      if (!tools.alive() || request !== searches.current) return;
      const { summary } = summarize_error(error);
      setStatus({ kind: 'failed', message: summary, query: wanted });
      notify(pick('搜索失败：', 'Search failed: ') + summary, 'error');
    }
  };

  useEffect(() => {
    if (!initialSearch || seenRequest.current === initialSearch.requestId) return;
    seenRequest.current = initialSearch.requestId;
    onInitialSearch();
    setQuery(initialSearch.query);
    void search(initialSearch.query);
    field.current?.focus();
    // A request id is answered once.
  }, [initialSearch?.requestId]);

  const install = (name: string, version: string) =>
    run({ kind: 'arduino-install', label: name, stage: pick('正在安装 Arduino 库', 'Installing the Arduino library') }, async () => {
      notify(pick(`正在安装 ${name}`, `Installing ${name}`), 'success');
      await invoke<string>('install_arduino_library', version ? { name, version } : { name });
      await reloadArduino();
      if (tools.alive()) notify(pick(`${name} 安装成功`, `${name} installed`), 'success');
    });

  const uninstall = async (name: string, version: string) => {
    const yes = await dialogs.confirm({ message: pick(`确定卸载“${name}”${version}吗？`, `Uninstall "${name}" ${version}?`), confirmLabel: pick('确认卸载', 'Uninstall'), tone: 'danger' });
    if (!yes) return;
    await run({ kind: 'arduino-uninstall', label: name, stage: pick('正在卸载 Arduino 库', 'Uninstalling the Arduino library') }, async () => {
      await invoke<string>('uninstall_arduino_library', { name });
      await reloadArduino();
      if (tools.alive()) notify(pick(`${name} 已卸载`, `${name} uninstalled`), 'success');
    });
  };

  const updateIndex = () =>
    run({ kind: 'index-update', label: pick('Arduino 库索引', 'Arduino library index'), stage: pick('正在下载并更新索引', 'Downloading and updating the index') }, async () => {
      try {
        await invoke<string>('update_arduino_library_index', {});
        if (tools.alive()) notify(pick('Arduino 索引已更新', 'Arduino index updated'), 'success');
      } catch (error) {
        if (tools.alive()) notify(pick('索引更新失败：', 'Index update failed: ') + error_text(error), 'error');
      }
    });

  // Without the index (offline, say) a search still finds what is installed.
  const fallback = status.kind === 'failed' ? installed_matching(status.query, arduino) : [];
  const rows: Row[] =
    listMode === 'installed'
      ? arduino.map((library) => installed_row(library, pick))
      : status.kind === 'done'
        ? status.answer.results.map((result) => ({ ...result, versionText: result.version }))
        : fallback.map((library) => installed_row(library, pick));

  return (
    <section ref={section} data-zarn-role="library-arduino">
      <h3>{pick('Arduino 源码库', 'Arduino source libraries')}</h3>
      <div className="row">
        <input
          ref={field}
          value={query}
          data-zarn-role="library-arduino-search-input"
          placeholder={pick('搜索 Arduino 库', 'Search Arduino libraries')}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={(event) => event.key === 'Enter' && void search(query)}
        />
        <button type="button" className="button" data-zarn-role="library-arduino-search" onClick={() => void search(query)}>
          {pick('搜索', 'Search')}
        </button>
        <select value={listMode} onChange={(event) => onListMode(event.target.value as 'results' | 'installed')} aria-label={pick('列表', 'List')}>
          <option value="results">{pick('搜索结果', 'Search results')}</option>
          <option value="installed">{pick('已安装', 'Installed')}</option>
        </select>
        <button type="button" className="button" onClick={() => void reloadArduino()}>
          {pick('刷新', 'Refresh')}
        </button>
        <button type="button" className="button" disabled={blocked} title={blockedTitle} onClick={() => void updateIndex()}>
          {pick('更新 Arduino 库索引', 'Update the Arduino library index')}
        </button>
      </div>
      {listMode === 'results' && (
        <p className="muted" data-zarn-role="library-arduino-status">
          {status.kind === 'searching' && pick(`正在搜索“${status.query}”…`, `Searching "${status.query}"…`)}
          {status.kind === 'done' && result_count_text(status.answer, pick)}
          {status.kind === 'failed' && `${pick('搜索失败', 'Search failed')}: ${status.message}`}
        </p>
      )}
      {listMode === 'results' && status.kind === 'failed' && (
        <p className="notice warning" data-zarn-role="library-arduino-offline">
          {fallback.length > 0
            ? pick(`无法读取 Arduino 库索引，以下只列出与“${status.query}”匹配的已安装库。`, `The Arduino library index could not be read; only the installed libraries matching "${status.query}" are listed.`)
            : pick(`无法读取 Arduino 库索引，也没有与“${status.query}”匹配的已安装库。`, `The Arduino library index could not be read, and no installed library matches "${status.query}".`)}
        </p>
      )}
      {listMode === 'results' && status.kind === 'done' && status.answer.results.length === 0 && <p className="muted">{pick(`没有找到与“${status.query}”相关的库`, `Nothing found for "${status.query}"`)}</p>}
      {listMode === 'results' && status.kind === 'idle' && (
        <div className="chip-row">
          {k_quick_searches.map((quick) => (
            <button
              key={quick}
              type="button"
              className="chip"
              onClick={() => {
                setQuery(quick);
                void search(quick);
              }}
            >
              {quick}
            </button>
          ))}
        </div>
      )}
      <ul className="plain-list">
        {rows.map((row) => {
          const copy = installed_arduino_copy(row.name, arduino);
          const chosen = versions[row.name] ?? '';
          return (
            <li key={row.name} className="library-card" data-zarn-role="arduino-search-result" data-library-name={row.name}>
              <div className="library-card-head">
                <strong>{row.name}</strong> <span className="muted" data-zarn-role="arduino-library-version">{row.versionText}</span>
                {copy && <span className="badge">{pick(`已安装 ${copy.version}`, `Installed ${copy.version}`)}</span>}
                {copy && <QualityBadge report={copy.quality_report} />}
              </div>
              <p className="muted" data-zarn-role="arduino-library-about">
                {row.author || pick('未知作者', 'Unknown author')}
                {row.description && ` · ${row.description}`}
              </p>
              {copy?.source === 'local-arduino-zip' && <QualityReportView report={copy.quality_report} source="local-arduino-zip" />}
              <div className="library-card-actions">
                {row.versions.length > 0 && (
                  <select value={chosen} onChange={(event) => setVersions({ ...versions, [row.name]: event.target.value })} aria-label={pick('版本', 'Version')}>
                    <option value="">{pick('最新', 'Latest')}</option>
                    {row.versions.map((version) => (
                      <option key={version} value={version}>
                        {version}
                      </option>
                    ))}
                  </select>
                )}
                <button type="button" className="button" disabled={blocked || copy !== undefined} title={blockedTitle} onClick={() => void install(row.name, chosen)}>
                  {pick('安装', 'Install')}
                </button>
                {copy && row.version !== '-' && copy.version !== row.version && (
                  <button type="button" className="button" disabled={blocked} title={blockedTitle} onClick={() => void install(row.name, chosen || row.version)}>
                    {pick('更新', 'Update')}
                  </button>
                )}
                {copy && (
                  <button type="button" className="button" disabled={blocked} title={blockedTitle} onClick={() => void uninstall(row.name, copy.version)}>
                    {pick('卸载', 'Uninstall')}
                  </button>
                )}
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
