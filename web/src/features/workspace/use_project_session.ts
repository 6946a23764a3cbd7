// The open project's session: its load into the editor, its saves, and the recovery drafts kept of its
// unsaved work. Each reads the others, so they are made here in order and joined through refs.
import { useCallback, useEffect, useRef, type RefObject } from 'react';

import { captured_state, type CapturedState } from '../../core/recovery/recovery_state';
import { useProjectSaving } from '../app/project_saving';
import { useRecoveryDrafts } from '../safety/recovery_drafts';
import { source_store } from '../source/source_store';
import type { WorkbenchHandle } from '../source/workbench';
import { inventory_refreshing, type PackagePreload } from './package_preload';
import { useProjectLoading } from './use_project_loading';
import type { WorkspaceState } from './workspace_state';
import { text_of_board } from '../../core/board_text/board_text';

export function useProjectSession(
  ws: WorkspaceState,
  packages: { packages: PackagePreload | null; setPackages: (packages: PackagePreload) => void },
  workbench: RefObject<WorkbenchHandle | null>,
) {
  const { projectPath, liveEditor } = ws;
  const { board, packageId, fullBoard, hardware } = ws.target;
  // The save state reads the load state and is made after it; its load callback comes through this ref.
  const savingLoaded = useRef<ReturnType<typeof useProjectSaving>['loaded']>(() => undefined);
  // The recovery drafts are made after the load state too; a load holds them through this ref.
  const draftsLoading = useRef(<T,>(load: () => Promise<T>) => load());
  const loading = useProjectLoading(ws, { setPackages: packages.setPackages, loaded: savingLoaded, whileLoading: draftsLoading });
  const { blocked } = loading;
  // Additional source files are saved first: the project is saved only when they all are.
  const saveSources = useCallback(async () => (await workbench.current?.saveAll()) ?? true, []);
  // The recovery drafts are made further down; a save tells them through this ref.
  const draftsSaved = useRef<(path: string) => void>(() => undefined);
  const preload = packages.packages;
  const saving = useProjectSaving({
    projectPath,
    editor: liveEditor,
    packageInventory: () =>
      preload?.fqbn === text_of_board(board) && preload.boardPackageId === packageId
        ? { items: preload.inventory, error: preload.inventoryError }
        : { items: [], error: inventory_refreshing() },
    board: text_of_board(board),
    options: hardware.boardOptions,
    blocked,
    notify: ws.notify,
    alert: ws.alert,
    saveSources,
    onSaved: (path) => draftsSaved.current(path),
  });
  savingLoaded.current = saving.loaded;
  const unsaved = saving.unsaved;
  const unsavedNow = useRef(unsaved);
  unsavedNow.current = unsaved;
  const fqbnNow = useRef(text_of_board(fullBoard));
  fqbnNow.current = text_of_board(fullBoard);
  /** The state the safety nets keep; null before the editor is up. */
  const capture = useCallback((): CapturedState | null => captured_state(saving.checkpointInput(''), fqbnNow.current), [saving.checkpointInput]);
  const drafts = useRecoveryDrafts({
    projectPath,
    loadGeneration: saving.loadGeneration,
    capture,
    dirty: () => unsavedNow.current,
    protectedProject: blocked,
  });
  draftsSaved.current = (path) => void drafts.saved(path);
  draftsLoading.current = drafts.whileLoading;
  // Every change of what a draft holds restarts its wait.
  useEffect(() => {
    if (!liveEditor) return;
    const listener = (event: { isUiEvent?: boolean }) => {
      if (!event.isUiEvent) drafts.changed();
    };
    liveEditor.workspace.addChangeListener(listener);
    const unsubscribe = source_store(liveEditor.workspace).subscribe(() => drafts.changed());
    return () => {
      liveEditor.workspace.removeChangeListener(listener);
      unsubscribe();
    };
  }, [liveEditor, drafts.changed]);
  useEffect(() => drafts.changed(), [board, packageId, hardware.boardOptions, drafts.changed]);
  return { loading, saving, drafts, capture, blocked, unsaved };
}

export type ProjectSession = ReturnType<typeof useProjectSession>;
