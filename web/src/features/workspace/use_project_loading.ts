// Opening the project into the editor: its board and options first, then its stored blocks, inspected
// before anything is loaded. Unknown block types keep the editor empty and the project protected,
// unreadable text stops the load, a large workspace loads stack by stack beside a progress line, the
// stacks drawn so far editable.
import { useCallback, useRef, useState, type RefObject } from 'react';
import { invoke } from '../../bridge/ipc';
import { LoadCancelled, is_registered_block, k_progressive_threshold } from '../../blocks/editor/block_editor';
import type { BlockEditor } from '../../blocks/editor/block_editor';
import { fqbn_options } from '../../core/boards/board_options';
import { board_name } from '../../core/boards/catalogue';
import { InvalidSourceRecord, source_failure_text } from '../../core/source_mode/record';
import { count_blocks, inspect_workspace, type WorkspaceInspection } from '../../core/workspace/inspect';
import { loaded_options, type LoadedProject, type useProjectSaving } from '../app/project_saving';
import { k_workspace_hook } from './block_stage';
import { LoadCount, type LargeLoad } from './large_load_progress';
import type { WorkspaceState } from './workspace_state';
import { preloadBlockPackages, type PackagePreload } from './package_preload';
import { board_base, parse_board_text, text_of_board } from '../../core/board_text/board_text';

/** Opens stored workspace text into the editor: inspected first, a large one stack by stack. */
function useStoredOpen(
  ws: WorkspaceState,
  loaded: RefObject<ReturnType<typeof useProjectSaving>['loaded']>,
  whileLoading: RefObject<<T>(load: () => Promise<T>) => Promise<T>>,
) {
  const { editor, notify: show, t } = ws;
  const [protection, setProtection] = useState<WorkspaceInspection | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  // A large workspace loads stack by stack with its progress line; a newer open replaces it.
  const [largeLoad, setLargeLoad] = useState<LargeLoad | null>(null);
  const largeLoadRun = useRef<AbortController | null>(null);
  const load_failure_text = (error: unknown) =>
    error instanceof InvalidSourceRecord
      ? source_failure_text(error, t)
      : t('editor:useProjectLoading.failedToParseProjectOriginal');

  const openLarge = useCallback(
    (target: BlockEditor, state: Record<string, unknown>, total: number) =>
      whileLoading.current(async () => {
        const run = new AbortController();
        largeLoadRun.current = run;
        const current = () => largeLoadRun.current === run && editor.current === target;
        // A cancel taken while its button showed holds, even when the last stack went in meanwhile.
        const honourCancel = () => {
          if (run.signal.aborted) throw new LoadCancelled();
        };
        const completed = new LoadCount();
        setLargeLoad({ completed, total, phase: 'blocks' });
        try {
          await target.loadProgressively(state, { signal: run.signal, isCurrent: current, onProgress: (progress) => completed.set(progress.completed) });
          honourCancel();
          if (current()) {
            completed.set(total);
            setLargeLoad({ completed, total, phase: 'preview' });
            // The clean baseline holds the code of the loaded blocks, which the worker may still be making.
            await target.codeReady();
            honourCancel();
            if (current()) {
              setLargeLoad(null);
              loaded.current();
            }
          }
        } catch (error) {
          if (!current() && !run.signal.aborted) return;
          target.clear();
          setLargeLoad(null);
          setLoadFailed(true);
          if (error instanceof LoadCancelled) {
            show(t('editor:useProjectLoading.loadingCancelledSavingIsDisabled'), 'info');
            return;
          }
          console.error('[Workspace] Failed to parse project', error);
          show(load_failure_text(error), 'error');
        }
      }),
    [t, show],
  );

  // Opens stored workspace text. Nothing of the stored text is ever rewritten.
  const openStored = useCallback(
    (text: string | null) => {
      const target = editor.current;
      if (!target) return;
      largeLoadRun.current = null;
      setLargeLoad(null);
      setProtection(null);
      setLoadFailed(false);
      if (text === null || text.trim() === '') {
        target.load(null);
        show(t('editor:useProjectLoading.loadedEmptyProject'), 'info');
        return;
      }
      let inspection: WorkspaceInspection;
      try {
        inspection = inspect_workspace(text, is_registered_block, { xmlParser: new DOMParser() });
        if (inspection.loadDecision === 'read-only-protection') {
          target.clear();
          setProtection(inspection);
          show(
            t('editor:useProjectLoading.readOnlyProtectionActivePreserved', { unknownBlockCount: inspection.unknownBlockCount }),
            'info',
          );
          return;
        }
        const state = inspection.state as Record<string, unknown>;
        const total = inspection.format === 'json' ? count_blocks(state) : 0;
        if (inspection.format === 'xml') target.loadXml(text);
        else if (total >= k_progressive_threshold) void openLarge(target, state, total);
        else target.load(state);
      } catch (error) {
        console.error('[Workspace] Failed to parse project', error);
        target.clear();
        setLoadFailed(true);
        show(load_failure_text(error), 'error');
      }
    },
    [t, show, openLarge],
  );

  return { protection, loadFailed, setLoadFailed, largeLoad, largeLoadRun, openStored };
}

export function useProjectLoading(
  ws: WorkspaceState,
  {
    setPackages,
    loaded,
    whileLoading,
  }: {
    setPackages: (packages: PackagePreload) => void;
    /** The save state is made after the load state it reads; it hands its callback over through this ref. */
    loaded: RefObject<ReturnType<typeof useProjectSaving>['loaded']>;
    /** Runs a load with the recovery drafts held (they are made after the load state, hence the ref). */
    whileLoading: RefObject<<T>(load: () => Promise<T>) => Promise<T>>;
  },
) {
  const { editor, setLiveEditor, projectPath, openOptions, notify: show, t } = ws;
  const { protection, loadFailed, setLoadFailed, largeLoad, largeLoadRun, openStored } = useStoredOpen(ws, loaded, whileLoading);
  // Counts the opens of this page: builds name their project by it.
  const openGeneration = useRef(0);
  const { setActiveBoard, setBoardOptions } = ws.target.hardware;
  // The board on screen when a load starts: a project of another board switches it, and says so.
  const shownBoard = useRef(ws.target.board);
  shownBoard.current = ws.target.board;
  const loadProject = useCallback(
    () =>
      whileLoading.current(async () => {
      try {
        const project = await invoke<LoadedProject>('load_project', { path: projectPath });
        openGeneration.current++;
        const storedPackage = typeof project?.board_package_id === 'string' ? project.board_package_id : '';
        const forced = openOptions.forcedBoard !== undefined;
        const storedBoard = typeof project?.board === 'string' && project.board.trim() !== '' ? project.board.trim() : null;
        // The project file's board enters here: its base is decoded once (empty when the text is no board).
        const stored = parse_board_text(storedBoard);
        const storedBase = stored === null ? '' : board_base(stored);
        if (!forced && storedBoard) {
          if (storedBase !== text_of_board(shownBoard.current)) {
            const name = board_name(storedBase);
            show(t('editor:useProjectLoading.environmentSwitchedTo', { name }), 'info');
          }
          setActiveBoard(stored, storedPackage);
        }
        const options = loaded_options(project?.options);
        if (!forced && options) setBoardOptions({ ...fqbn_options(stored), ...options });
        // The blocks of the board's packages must be known before the stored blocks are inspected.
        if (!forced && storedBoard) {
          const loadedPackages = await preloadBlockPackages(storedBase, storedPackage);
          if (loadedPackages) setPackages(loadedPackages);
        }
        openStored(typeof project?.xml === 'string' ? project.xml : null);
        loaded.current(
          {
            boardPackageId: openOptions.forcedBoardPackageId ?? storedPackage,
            buildTarget: !forced && typeof project?.build_target === 'string' ? project.build_target : null,
            recovered: options === null,
          },
          // A large workspace is still loading: its baseline is taken when the last stack is in.
          largeLoadRun.current !== null,
        );
      } catch (error) {
        console.error('[Workspace] Failed to read project', error);
        setLoadFailed(true);
        show(t('editor:useProjectLoading.failedToReadTheProject'), 'error');
      } finally {
        // Whoever drives the blocks from outside waits for this: the load replaces the workspace's blocks.
        Object.assign((window as unknown as Record<string, object>)[k_workspace_hook] ?? {}, { projectLoaded: true });
      }
      }),
    [projectPath, openOptions.forcedBoard, openOptions.forcedBoardPackageId, openStored, t, show, setActiveBoard, setBoardOptions],
  );

  const onEditor = useCallback(
    (created: BlockEditor | null, restored?: boolean) => {
      editor.current = created;
      setLiveEditor(created);
      if (!created) return;
      Object.assign((window as unknown as Record<string, object>)[k_workspace_hook] ?? {}, { open: openStored });
      if (!restored) void loadProject();
    },
    [openStored, loadProject],
  );

  return {
    protection,
    loadFailed,
    largeLoad,
    /** Protection or a failed load: the file on disk must not be overwritten. */
    blocked: protection !== null || loadFailed,
    cancelLargeLoad: () => largeLoadRun.current?.abort(),
    openGeneration,
    loadProject,
    onEditor,
  };
}
