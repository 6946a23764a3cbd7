// The Discover tab: block libraries of a repository read as a registry (filtered for the board,
// installed one by one or as a queue) and Arduino libraries of the Arduino library index.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { error_text } from '../../core/commands/error_text';
import {
  board_tokens,
  category_view,
  entry_install_state,
  fits_board,
  library_picture,
  read_registry_entries,
  shown_entries,
  type CategoryChoice,
  type RegistryEntry,
} from '../../core/libraries/block_libraries';
import { summarize_error } from '../../core/libraries/error_summary';
import { confirm_installs, install_status_text, install_toast, unconfirmed_reason_text, type InstallResult } from '../../core/libraries/library_operations';
import { address_for_provider, source_to_read, stored_source, store_source, type Provider } from '../../core/libraries/registry_source';
import { useHardware } from '../boards/hardware_context';
import { ArduinoSection } from './arduino_section';
import { CategoryBars } from './category_bars';
import type { InitialSearch, ManagerTools } from './manager_tools';
import { LibraryPicture } from './library_picture';

const entry_key = (entry: RegistryEntry) => `${entry.id}:${entry.url}`;

/** What the last online install did with each library. */
function InstallResults({ results, t }: { results: InstallResult[]; t: ManagerTools['t'] }) {
  return (
    <div data-zarn-role="library-install-results">
      <h4>{t('libraries:discoverTab.onlineInstallResults')}</h4>
      <ul className="plain-list">
        {results.map((result) => (
          <li key={result.key} data-zarn-install-status={result.status}>
            <strong>{result.name}</strong> {install_status_text(result, t)}
            {result.reason && <p className="muted">{unconfirmed_reason_text(result.reason, t)}</p>}
            {result.detail && <p className="muted">{result.detail}</p>}
          </li>
        ))}
      </ul>
    </div>
  );
}

function RegistrySection({ tools, visible }: { tools: ManagerTools; visible: boolean }) {
  const { t, isEnglish, notify, run, blocked, blockedTitle, board, packageId, libraries, reloadBoard } = tools;
  const { availableBoards } = useHardware();
  const [source, setSource] = useState(() => stored_source(localStorage));
  const [entries, setEntries] = useState<RegistryEntry[]>([]);
  const [query, setQuery] = useState('');
  const [choice, setChoice] = useState<CategoryChoice>({ category: 'all', subcategory: 'all' });
  const [queue, setQueue] = useState<Set<string>>(new Set());
  const [results, setResults] = useState<InstallResult[]>([]);
  const reads = useRef(0);
  const autoRead = useRef(false);

  const read = async (provider: Provider, address: string, clear: boolean) => {
    const chosen = source_to_read(provider, address);
    setSource(chosen);
    if (chosen.address === '') {
      notify(t('libraries:discoverTab.enterARepositoryAddress'), 'error');
      return;
    }
    store_source(localStorage, chosen);
    if (clear) setEntries([]);
    const request = ++reads.current;
    try {
      const text = await invoke<string>('fetch_custom_registry', { url: chosen.address, provider: chosen.provider });
      if (tools.alive() && request === reads.current) setEntries(read_registry_entries(text));
    } catch (error) {
      if (tools.alive() && request === reads.current) notify(t('libraries:discoverTab.failedToReadTheRepository') + error_text(error), 'error');
    }
  };

  useEffect(() => {
    if (!visible || autoRead.current) return;
    autoRead.current = true;
    if (source.address !== '') void read(source.provider, source.address, true);
    // Once per opening, when the tab is first shown, with the stored source.
  }, [visible]);

  const record = availableBoards.find((candidate) => candidate.fqbn === board);
  const tokens = board_tokens({ fqbn: board, record_id: record?.id, record_fqbn: record?.fqbn, core_package: record?.arduino_core?.package });
  const forBoard = entries.filter((entry) => fits_board(entry, tokens));
  const view = category_view(forBoard, choice);
  const shown = shown_entries(view.shown, query);
  const queued = forBoard.filter((entry) => queue.has(entry_key(entry)));

  const install = (targets: RegistryEntry[]) =>
    run({ kind: 'cloud-install', label: targets.length === 1 ? targets[0].name : t('libraries:discoverTab.installQueue'), stage: t('libraries:discoverTab.downloadingCheckingAndInstalling'), total: targets.length }, async (step) => {
      let outcome: InstallResult[] = [];
      for (const [index, entry] of targets.entries()) {
        step({ current: index + 1, label: entry.name });
        const base: InstallResult = { key: entry_key(entry), name: entry.name, status: 'checking', packageId: '', reason: null, detail: '' };
        try {
          const id = await invoke<string>('install_library_from_url', { url: entry.url, board, boardPackageId: packageId || null });
          if (typeof id !== 'string' || id.trim() === '') throw new Error('Installer did not return a package ID');
          outcome.push({ ...base, packageId: id.trim() });
        } catch (error) {
          outcome.push({ ...base, status: 'failed', detail: summarize_error(error).summary });
        }
      }
      if (outcome.some((result) => result.status === 'checking')) {
        step({ stage: t('libraries:discoverTab.refreshingTheInstalledLibraries') });
        outcome = confirm_installs(outcome, await reloadBoard());
      }
      if (!tools.alive()) return;
      setResults(outcome);
      setQueue((previous) => new Set([...previous].filter((key) => !outcome.some((result) => result.key === key && result.status === 'installed'))));
      const toast = install_toast(outcome, t);
      notify(toast.text, toast.success ? 'success' : 'error');
    });

  return (
    <section data-zarn-role="library-registry">
      <h3>{t('libraries:discoverTab.zarnBlockLibraries')}</h3>
      <div className="row">
        <select
          value={source.provider}
          disabled={blocked}
          onChange={(event) => {
            const provider = event.target.value as Provider;
            const address = address_for_provider(localStorage, provider);
            if (address === '') setSource({ provider, address });
            else void read(provider, address, true);
          }}
          aria-label={t('libraries:discoverTab.provider')}
        >
          <option value="gitee">Gitee</option>
          <option value="github">GitHub</option>
          <option value="auto">{t('libraries:discoverTab.auto')}</option>
        </select>
        <input
          value={source.address}
          data-zarn-role="library-registry-url"
          placeholder={t('libraries:discoverTab.repositoryAddress')}
          onChange={(event) => setSource({ ...source, address: event.target.value })}
          onKeyDown={(event) => event.key === 'Enter' && void read(source.provider, source.address, true)}
        />
        <button type="button" className="button" data-zarn-role="library-registry-read" onClick={() => void read(source.provider, source.address, true)}>
          {t('libraries:discoverTab.readRepository')}
        </button>
      </div>
      <CategoryBars view={view} onChoose={setChoice} t={t} isEnglish={isEnglish} />
      <div className="row">
        <input value={query} onChange={(event) => setQuery(event.target.value)} placeholder={t('libraries:discoverTab.searchBlockLibrariesForThis')} data-zarn-role="library-registry-search" />
        <button type="button" className="button primary" data-zarn-role="library-registry-install-queue" disabled={blocked || queued.length === 0} title={blockedTitle} onClick={() => void install(queued)}>
          {t('libraries:discoverTab.installQueue2', { length: queued.length })}
        </button>
      </div>
      <ul className="plain-list">
        {shown.map((entry) => {
          const state = entry_install_state(entry, libraries);
          const key = entry_key(entry);
          const description = entry.sentence || (entry.description !== 'Library from source' ? entry.description : '');
          return (
            <li key={key} className="library-card" data-zarn-role="library-registry-entry" data-library-id={entry.id}>
              <div className="library-card-head">
                <input
                  type="checkbox"
                  aria-label={t('libraries:discoverTab.queue', { name: entry.name })}
                  disabled={blocked || state === 'installed'}
                  checked={queue.has(key)}
                  onChange={(event) => setQueue((previous) => new Set(event.target.checked ? [...previous, key] : [...previous].filter((item) => item !== key)))}
                />
                <LibraryPicture picture={library_picture(entry)} />
                <strong>{entry.name}</strong>
                <span className="muted">
                  v{entry.version} {entry.author}
                </span>
                {entry.vendor && <span className="badge">{entry.vendor}</span>}
                {entry.vendor_category && <span className="badge">{isEnglish && entry.vendor_category_en ? entry.vendor_category_en : entry.vendor_category}</span>}
              </div>
              {description && <p className="muted">{description}</p>}
              <button type="button" className="button" disabled={blocked || state === 'installed'} title={blockedTitle} onClick={() => void install([entry])}>
                {state === 'installed' ? t('libraries:discoverTab.installed') : state === 'reinstall' ? t('libraries:discoverTab.reinstallAndCheck') : t('libraries:discoverTab.install')}
              </button>
            </li>
          );
        })}
      </ul>
      {results.length > 0 && <InstallResults results={results} t={t} />}
    </section>
  );
}

export function DiscoverTab({
  tools,
  visible,
  arduinoListMode,
  onArduinoListMode,
  arduinoShown,
  initialSearch,
  onInitialSearch,
}: {
  tools: ManagerTools;
  visible: boolean;
  arduinoListMode: 'results' | 'installed';
  onArduinoListMode: (mode: 'results' | 'installed') => void;
  arduinoShown: number;
  initialSearch?: InitialSearch;
  onInitialSearch: () => void;
}) {
  return (
    <section data-zarn-role="library-discover" hidden={!visible}>
      <RegistrySection tools={tools} visible={visible} />
      <ArduinoSection tools={tools} listMode={arduinoListMode} onListMode={onArduinoListMode} shown={arduinoShown} initialSearch={initialSearch} onInitialSearch={onInitialSearch} />
    </section>
  );
}
