// The library manager: the libraries the active board sees, registry libraries and Arduino libraries to
// install, and local ZIPs to import. Every change is a core command; one runs at a time, shown with its
// stage, queue position and waiting time.
import { useTranslation } from 'react-i18next';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { k_initial_board } from '../../core/boards/catalogue';
import { board_in_use } from '../../core/dashboard/session_results';
import { read_project_summaries } from '../../core/dashboard/project_list';
import { session_results_now } from '../dashboard/session_results_store';
import { Modal } from '../../components/modal';
import { error_text } from '../../core/commands/error_text';
import { read_installed_arduino_libraries, type ArduinoLibrary } from '../../core/libraries/arduino_libraries';
import { read_board_libraries } from '../../core/libraries/block_libraries';
import { busy_text, operation_banner, type Operation } from '../../core/libraries/library_operations';
import { is_english } from '../../i18n/i18n';
import { useHardware } from '../boards/hardware_context';
import type { BlockPackageImporter } from './block_package_import';
import { DiscoverTab } from './discover_tab';
import { ImportTab } from './import_tab';
import { InstalledTab } from './installed_tab';
import type { InitialSearch, ManagerTools, Notify } from './manager_tools';
import './library_manager.css';

type Tab = 'installed' | 'discover' | 'import';
/** The one library operation that runs at a time, with the clock its banner reads; refused while another runs. */
function useOperation(notify: Notify) {
  const { t } = useTranslation();
  const [operation, setOperation] = useState<Operation | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const current = useRef<Operation | null>(null);
  const open = useRef(true);
  useEffect(
    () => () => {
      open.current = false;
      current.current = null;
    },
    [],
  );
  const alive = useCallback(() => open.current, []);

  useEffect(() => {
    if (!operation) return;
    const timer = window.setInterval(() => setNow(Date.now()), 500);
    return () => window.clearInterval(timer);
  }, [operation]);

  const run: ManagerTools['run'] = useCallback(
    async (start, work) => {
      if (current.current) {
        notify(busy_text(current.current, t), 'error');
        return;
      }
      const begun: Operation = { ...start, current: 1, total: start.total ?? 1, startedAt: Date.now() };
      current.current = begun;
      setOperation(begun);
      setNow(begun.startedAt);
      const step = (patch: Partial<Operation>) => {
        if (!open.current || !current.current) return;
        current.current = { ...current.current, ...patch };
        setOperation(current.current);
      };
      try {
        await work(step);
      } catch (error) {
        if (open.current) notify(t('libraries:libraryManager.operationFailed') + error_text(error), 'error');
      } finally {
        current.current = null;
        if (open.current) setOperation(null);
      }
    },
    [notify, t],
  );
  return { operation, now, open, alive, run };
}

/** The project's board, or without a project the board to browse the libraries by. */
function BoardChooser({ projectPath, busy }: { projectPath: string | null; busy: boolean }) {
  const { t } = useTranslation();
  const { activeBoard, availableBoards, setActiveBoard } = useHardware();
  const boardName = availableBoards.find((board) => board.fqbn === activeBoard)?.name ?? activeBoard;
  return projectPath ? (
    <span className="muted" data-zarn-role="library-manager-board">
      {t('libraries:libraryManager.projectBoard', { boardName })}
    </span>
  ) : (
    <label className="field library-board-chooser">
      {t('libraries:libraryManager.browseByBoard')}
      <select value={activeBoard} disabled={busy} onChange={(event) => setActiveBoard(event.target.value)} data-zarn-role="library-manager-board">
        {availableBoards.map((board) => (
          <option key={`${board.id}:${board.fqbn}`} value={board.fqbn}>
            {board.name}
          </option>
        ))}
      </select>
    </label>
  );
}

export function LibraryManager({
  onClose,
  notify,
  projectPath = null,
  initialSearch,
  blockPackageImport,
}: {
  onClose: () => void;
  notify: Notify;
  projectPath?: string | null;
  initialSearch?: InitialSearch;
  /** The open project's block package import, shown on the Import tab. */
  blockPackageImport?: BlockPackageImporter;
}) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const { activeBoard, activeBoardPackageId, availableBoards, availableLibraries, reloadLibraries, setActiveBoard } = useHardware();
  const [tab, setTab] = useState<Tab>('installed');
  const [arduino, setArduino] = useState<ArduinoLibrary[]>([]);
  const [arduinoListMode, setArduinoListMode] = useState<'results' | 'installed'>('results');
  // Counts the "Show all" clicks: each brings the installed Arduino list into view.
  const [arduinoShown, setArduinoShown] = useState(0);
  const { operation, now, open, alive, run } = useOperation(notify);

  // Browsing without a project starts at the board in use: the one chosen last in this session, else the
  // board of the last project, never the catalogue's placeholder.
  useEffect(() => {
    if (projectPath || activeBoard !== k_initial_board) return;
    let live = true;
    invoke<unknown>('list_projects').then(
      (value) => {
        const board = board_in_use(activeBoard, k_initial_board, read_project_summaries(value), session_results_now(), availableBoards);
        if (live && board) setActiveBoard(board.fqbn, board.packageId);
      },
      (error: unknown) => console.warn('[Libraries] No project board to browse by:', error),
    );
    return () => {
      live = false;
    };
    // Once, when the manager opens.
  }, []);


  const reloadArduino = useCallback(async () => {
    try {
      const text = await invoke<string>('list_arduino_libraries', {});
      if (open.current) setArduino(read_installed_arduino_libraries(text));
    } catch (error) {
      if (open.current) notify(t('libraries:libraryManager.failedToListArduinoLibraries') + error_text(error), 'error');
    }
  }, [notify, t]);

  const reloadBoard = useCallback(async () => {
    try {
      const answer = await invoke<unknown>('get_all_libraries', { board: activeBoard, boardPackageId: activeBoardPackageId });
      void reloadLibraries(activeBoard, activeBoardPackageId);
      return read_board_libraries(answer);
    } catch {
      return null;
    }
  }, [activeBoard, activeBoardPackageId, reloadLibraries]);

  const reloadAll = useCallback(() => {
    void reloadLibraries(activeBoard, activeBoardPackageId);
    void reloadArduino();
  }, [activeBoard, activeBoardPackageId, reloadLibraries, reloadArduino]);
  useEffect(reloadAll, [reloadAll]);


  const banner = operation ? operation_banner(operation, now, t) : null;
  const bannerTitle = banner ? [banner.label, banner.waited, banner.stage, banner.queue].filter(Boolean).join(' · ') : undefined;
  const libraries = useMemo(() => read_board_libraries(availableLibraries), [availableLibraries]);
  const tools: ManagerTools = {
    t,
    isEnglish,
    notify,
    run,
    blocked: operation !== null,
    blockedTitle: bannerTitle,
    alive,
    board: activeBoard,
    packageId: activeBoardPackageId,
    libraries,
    reloadBoard,
    arduino,
    reloadArduino,
  };

  return (
    <Modal label={t('libraries:libraryManager.librariesAndDependencies')} onClose={onClose} closable={operation === null} className="dialog-wide library-manager" role="library-manager">
      <header className="dialog-header">
        <h2>{t('libraries:libraryManager.librariesAndDependencies')}</h2>
        <BoardChooser projectPath={projectPath} busy={operation !== null} />
        <button type="button" className="button" onClick={reloadAll} disabled={operation !== null} title={bannerTitle}>
          {t('libraries:libraryManager.refresh')}
        </button>
        <button type="button" className="icon-button" aria-label={t('libraries:libraryManager.close')} onClick={onClose} disabled={operation !== null}>
          ×
        </button>
      </header>
      <nav className="tabs" role="tablist">
        {(
          [
            ['installed', t('libraries:libraryManager.installed')],
            ['discover', t('libraries:libraryManager.discover')],
            ['import', t('libraries:libraryManager.import')],
          ] as const
        ).map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} data-zarn-role={`library-tab-${id}`} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </nav>
      {banner && (
        <div className="library-operation" data-zarn-role="library-operation" data-zarn-operation-kind={operation?.kind}>
          <strong>{banner.label}</strong> <span className="muted">{banner.waited}</span> <span>{banner.stage}</span>
          {banner.queue && <span className="muted"> · {banner.queue}</span>}
          <div className="library-progress">
            <div style={{ width: `${banner.progress}%` }} />
          </div>
        </div>
      )}
      <div className="library-manager-body">
        {tab === 'installed' && (
          <InstalledTab
            tools={tools}
            onShowAllArduino={() => {
              setArduinoListMode('installed');
              setTab('discover');
              setArduinoShown((count) => count + 1);
            }}
          />
        )}
        <DiscoverTab
          tools={tools}
          visible={tab === 'discover'}
          arduinoListMode={arduinoListMode}
          onArduinoListMode={setArduinoListMode}
          arduinoShown={arduinoShown}
          initialSearch={initialSearch} onInitialSearch={() => setTab('discover')} />
        {tab === 'import' && <ImportTab tools={tools} projectOpen={projectPath !== null} blockPackageImport={blockPackageImport} onAllImported={() => setTab('installed')} />}
      </div>
    </Modal>
  );
}
