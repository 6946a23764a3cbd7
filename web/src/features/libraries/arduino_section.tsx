// Arduino source libraries in the Discover tab: search the Arduino library index (the newest search
// wins, 60 s at most), the installed list, the index update, and install, update and uninstall.
import type { Translate } from '../../i18n/i18n';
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
function installed_row(library: ArduinoLibrary, t: Translate): Row {
  return { ...library, versions: [], versionText: library.version || missing_version_text(library, t) };
}

/** What the search is doing or found, the offline notice, and the quick searches before any. */
function SearchState({ status, fallbackFound, onQuick, t }: { status: Status; fallbackFound: boolean; onQuick: (query: string) => void; t: ManagerTools['t'] }) {
  return (
    <>
      <p className="muted" data-zarn-role="library-arduino-status">
        {status.kind === 'searching' && t('libraries:arduinoSection.searching', { query: status.query })}
        {status.kind === 'done' && result_count_text(status.answer, t)}
        {status.kind === 'failed' && `${t('libraries:arduinoSection.searchFailed2')}: ${status.message}`}
      </p>
      {status.kind === 'failed' && (
        <p className="notice warning" data-zarn-role="library-arduino-offline">
          {fallbackFound
            ? t('libraries:arduinoSection.theArduinoLibraryIndexCould', { query: status.query })
            : t('libraries:arduinoSection.theArduinoLibraryIndexCould2', { query: status.query })}
        </p>
      )}
      {status.kind === 'done' && status.answer.results.length === 0 && <p className="muted">{t('libraries:arduinoSection.nothingFoundFor', { query: status.query })}</p>}
      {status.kind === 'idle' && (
        <div className="chip-row">
          {k_quick_searches.map((quick) => (
            <button key={quick} type="button" className="chip" onClick={() => onQuick(quick)}>
              {quick}
            </button>
          ))}
        </div>
      )}
    </>
  );
}

/** One Arduino library found or installed: its installed copy with its quality report, the version, and its actions. */
function ArduinoRow({
  row,
  tools,
  chosen,
  choose,
  onInstall,
  onUninstall,
}: {
  row: Row;
  tools: ManagerTools;
  /** The version chosen, '' for the latest. */
  chosen: string;
  choose: (version: string) => void;
  onInstall: (version: string) => void;
  onUninstall: (version: string) => void;
}) {
  const { t, blocked, blockedTitle, arduino } = tools;
  const copy = installed_arduino_copy(row.name, arduino);
  return (
      <li className="library-card" data-zarn-role="arduino-search-result" data-library-name={row.name}>
        <div className="library-card-head">
          <strong>{row.name}</strong> <span className="muted" data-zarn-role="arduino-library-version">{row.versionText}</span>
          {copy && <span className="badge">{t('libraries:arduinoSection.installed3', { version: copy.version })}</span>}
          {copy && <QualityBadge report={copy.quality_report} />}
        </div>
        <p className="muted" data-zarn-role="arduino-library-about">
          {row.author || t('libraries:arduinoSection.unknownAuthor')}
          {row.description && ` · ${row.description}`}
        </p>
        {copy?.source === 'local-arduino-zip' && <QualityReportView report={copy.quality_report} source="local-arduino-zip" />}
        <div className="library-card-actions">
          {row.versions.length > 0 && (
            <select value={chosen} onChange={(event) => choose(event.target.value)} aria-label={t('libraries:arduinoSection.version')}>
              <option value="">{t('libraries:arduinoSection.latest')}</option>
              {row.versions.map((version) => (
                <option key={version} value={version}>
                  {version}
                </option>
              ))}
            </select>
          )}
          <button type="button" className="button" disabled={blocked || copy !== undefined} title={blockedTitle} onClick={() => onInstall(chosen)}>
            {t('libraries:arduinoSection.install')}
          </button>
          {copy && row.version !== '-' && copy.version !== row.version && (
            <button type="button" className="button" disabled={blocked} title={blockedTitle} onClick={() => onInstall(chosen || row.version)}>
              {t('libraries:arduinoSection.update')}
            </button>
          )}
          {copy && (
            <button type="button" className="button" disabled={blocked} title={blockedTitle} onClick={() => onUninstall(copy.version)}>
              {t('libraries:arduinoSection.uninstall3')}
            </button>
          )}
        </div>
      </li>
  );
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
  const { t, notify, run, blocked, blockedTitle, arduino, reloadArduino } = tools;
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
      notify(t('libraries:arduinoSection.searchFailed') + summary, 'error');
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
    run({ kind: 'arduino-install', label: name, stage: t('libraries:arduinoSection.installingTheArduinoLibrary') }, async () => {
      notify(t('libraries:arduinoSection.installing', { name }), 'success');
      await invoke<string>('install_arduino_library', version ? { name, version } : { name });
      await reloadArduino();
      if (tools.alive()) notify(t('libraries:arduinoSection.installed', { name }), 'success');
    });

  const uninstall = async (name: string, version: string) => {
    const yes = await dialogs.confirm({ message: t('libraries:arduinoSection.uninstall', { name, version }), confirmLabel: t('libraries:arduinoSection.uninstall2'), tone: 'danger' });
    if (!yes) return;
    await run({ kind: 'arduino-uninstall', label: name, stage: t('libraries:arduinoSection.uninstallingTheArduinoLibrary') }, async () => {
      await invoke<string>('uninstall_arduino_library', { name });
      await reloadArduino();
      if (tools.alive()) notify(t('libraries:arduinoSection.uninstalled', { name }), 'success');
    });
  };

  const updateIndex = () =>
    run({ kind: 'index-update', label: t('libraries:arduinoSection.arduinoLibraryIndex'), stage: t('libraries:arduinoSection.downloadingAndUpdatingTheIndex') }, async () => {
      try {
        await invoke<string>('update_arduino_library_index', {});
        if (tools.alive()) notify(t('libraries:arduinoSection.arduinoIndexUpdated'), 'success');
      } catch (error) {
        if (tools.alive()) notify(t('libraries:arduinoSection.indexUpdateFailed') + error_text(error), 'error');
      }
    });

  // Without the index (offline, say) a search still finds what is installed.
  const fallback = status.kind === 'failed' ? installed_matching(status.query, arduino) : [];
  const rows: Row[] =
    listMode === 'installed'
      ? arduino.map((library) => installed_row(library, t))
      : status.kind === 'done'
        ? status.answer.results.map((result) => ({ ...result, versionText: result.version }))
        : fallback.map((library) => installed_row(library, t));

  return (
    <section ref={section} data-zarn-role="library-arduino">
      <h3>{t('libraries:arduinoSection.arduinoSourceLibraries')}</h3>
      <div className="row">
        <input
          ref={field}
          value={query}
          data-zarn-role="library-arduino-search-input"
          placeholder={t('libraries:arduinoSection.searchArduinoLibraries')}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={(event) => event.key === 'Enter' && void search(query)}
        />
        <button type="button" className="button" data-zarn-role="library-arduino-search" onClick={() => void search(query)}>
          {t('libraries:arduinoSection.search')}
        </button>
        <select value={listMode} onChange={(event) => onListMode(event.target.value as 'results' | 'installed')} aria-label={t('libraries:arduinoSection.list')}>
          <option value="results">{t('libraries:arduinoSection.searchResults')}</option>
          <option value="installed">{t('libraries:arduinoSection.installed2')}</option>
        </select>
        <button type="button" className="button" onClick={() => void reloadArduino()}>
          {t('libraries:arduinoSection.refresh')}
        </button>
        <button type="button" className="button" disabled={blocked} title={blockedTitle} onClick={() => void updateIndex()}>
          {t('libraries:arduinoSection.updateTheArduinoLibraryIndex')}
        </button>
      </div>
      {listMode === 'results' && (
        <SearchState
          status={status}
          fallbackFound={fallback.length > 0}
          t={t}
          onQuick={(quick) => {
            setQuery(quick);
            void search(quick);
          }}
        />
      )}
      <ul className="plain-list">
        {rows.map((row) => (
          <ArduinoRow
            key={row.name}
            row={row}
            tools={tools}
            chosen={versions[row.name] ?? ''}
            choose={(version) => setVersions({ ...versions, [row.name]: version })}
            onInstall={(version) => void install(row.name, version)}
            onUninstall={(version) => void uninstall(row.name, version)}
          />
        ))}
      </ul>
    </section>
  );
}
