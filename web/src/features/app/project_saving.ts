// The open project's saved state: whether it has unsaved work, and saving it (toolbar, Ctrl+S / Cmd+S).
import { useTranslation } from 'react-i18next';
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { Translate } from '../../i18n/i18n';
import type { BlockEditor } from '../../blocks/editor/block_editor';
import { invoke } from '../../bridge/ipc';
import { SaveCoalescer } from '../../core/project_save/save_coalescer';
import { is_project_document, json_text, save_command, saved_state_fingerprint, type SavedState } from '../../core/project_save/saved_state';
import { choose_project_file } from './folder_browser';

import { sketch_code } from '../source/sketch_pane';
import { source_store } from '../source/source_store';
import type { NoticeKind } from '../workspace/notices';
import { error_text } from '../../core/commands/error_text';
import { count_workspace_blocks } from '../../core/recovery/recovery_state';
import type { InventoryItem } from '../../core/block_packages/runtime_entries';

/** The answer of `load_project`. */
export interface LoadedProject {
  name?: unknown;
  xml?: unknown;
  board?: unknown;
  options?: unknown;
  board_package_id?: unknown;
  build_target?: unknown;
}

/** The stored board options; an empty text is none, unreadable ones are null. */
export function loaded_options(text: unknown): Record<string, string> | null {
  if (typeof text !== 'string' || text.trim() === '') return {};
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
    return Object.fromEntries(Object.entries(parsed).filter((entry): entry is [string, string] => typeof entry[1] === 'string'));
  } catch (error) {
    console.warn('[Workspace] Unreadable board options in the project', error);
    return null;
  }
}

/** What a load leaves that the blocks and the board selection do not show. */
export interface LoadedMetadata {
  boardPackageId: string;
  buildTarget: string | null;
  /** Options that could not be read: the project stays unsaved until it is saved again. */
  recovered?: boolean;
}

// Serialising a large workspace on every event would stall dragging: edits are fingerprinted in bursts.
const k_recheck_ms = 150;
// Once the project is unsaved, an edit can only bring it back to its saved state: that comparison waits
// for a longer pause, so that it stays off the way from an edit to its code preview.
const k_recheck_unsaved_ms = 1000;

/** What the save state reads of the page. */
interface SavingInputs {
  projectPath: string;
  editor: BlockEditor | null;
  board: string;
  options: Record<string, string>;
  /** Protection or a failed load: the file on disk must not be overwritten. */
  blocked: boolean;
  notify: (message: string, kind: NoticeKind) => void;
  alert: (title: string, message: string) => Promise<void>;
  /** Saves the source files beside the project; the project is saved or copied only when they all are. */
  saveSources?: () => Promise<boolean>;
  /** A project file was written at the path: its recovery drafts only hold older work now. */
  onSaved?: (path: string) => void;
  /** The enabled block packages a save records, or why they cannot be recorded now. */
  packageInventory?: () => { items: InventoryItem[]; error: string | null };
}

type Latest = Required<Omit<SavingInputs, 'saveSources' | 'onSaved'>> & Pick<SavingInputs, 'saveSources' | 'onSaved'> & { t: Translate };

/** What a save reads: the page's values of the moment, the saved fingerprint and the load's metadata. */
interface Saves {
  latest: RefObject<Latest>;
  state: () => SavedState | null;
  baseline: RefObject<string | null>;
  metadata: RefObject<LoadedMetadata>;
  recheck: () => void;
}

/** One save of the project where it is; false when it was refused or failed, which the notice says. */
async function save_once(saves: Saves): Promise<boolean> {
  const { editor, blocked, notify, t, projectPath, saveSources } = saves.latest.current;
  if (blocked) {
    notify(t('common:projectSaving.theProjectIsProtectedAnd'), 'error');
    return false;
  }
  if (!editor || saves.baseline.current === null) {
    notify(t('common:projectSaving.theProjectIsStillLoading'), 'error');
    return false;
  }
  if (saveSources && !(await saveSources())) {
    notify(t('common:projectSaving.additionalSourceFilesHaveUnsaved'), 'error');
    return false;
  }
  let code: string;
  try {
    code = sketch_code(editor);
  } catch (error) {
    notify(t('common:projectSaving.sourceSyncFailed') + error_text(error), 'error');
    return false;
  }
  const current = saves.state();
  if (!current) return false;
  const packages = saves.latest.current.packageInventory();
  if (packages.error !== null) {
    notify(`${t('common:projectSaving.saveFailed')}: ${packages.error}`, 'error');
    return false;
  }
  notify(t('common:projectSaving.saving'), 'loading');
  const { command, args } = save_command(projectPath, { ...current, code, blockPackageInventory: packages.items });
  try {
    await invoke(command, args);
  } catch (error) {
    console.error('[Workspace] Save failed', error);
    notify(`${t('common:projectSaving.saveFailed')}: ${error_text(error)}`, 'error');
    return false;
  }
  saves.metadata.current = { ...saves.metadata.current, recovered: false };
  saves.baseline.current = saved_state_fingerprint(current);
  saves.recheck();
  notify(t('common:projectSaving.saved'), 'success');
  saves.latest.current.onSaved?.(projectPath);
  return true;
}

/** Writes a copy to a chosen file and switches to it, unless the project changed meanwhile. */
async function save_copy(saves: Saves, savingAs: RefObject<boolean>, switchTo: (path: string) => void) {
  const { editor, blocked, notify, t, projectPath, saveSources } = saves.latest.current;
  if (saveSources && !(await saveSources())) {
    notify(t('common:projectSaving.additionalSourceFilesHaveUnsaved2'), 'error');
    return;
  }
  if (savingAs.current) {
    notify(t('common:projectSaving.saveAsIsAlreadyRunning'), 'error');
    return;
  }
  if (blocked) {
    notify(t('common:projectSaving.theProjectIsProtectedAnd2'), 'error');
    return;
  }
  if (!editor || saves.baseline.current === null) {
    notify(t('common:projectSaving.theProjectIsStillLoading'), 'error');
    return;
  }
  savingAs.current = true;
  try {
    const roots = await invoke<unknown>('get_project_roots').catch(() => []);
    const target = await choose_project_file({
      kind: 'save',
      title: t('common:projectSaving.saveAs'),
      ...(Array.isArray(roots) && typeof roots[0] === 'string' ? { folder: roots[0] } : {}),
    });
    if (!target) return;
    const code = sketch_code(editor);
    const current = saves.state();
    if (!current) return;
    const written = saved_state_fingerprint(current);
    // The core writes only project files: a name typed without the extension gets it.
    const file = is_project_document(target) ? target : `${target}.zarn`;
    const packages = saves.latest.current.packageInventory();
    if (packages.error !== null) throw new Error(packages.error);
    const { args } = save_command(file, { ...current, code, blockPackageInventory: packages.items });
    const saved = await invoke<{ path?: unknown }>('save_project_as', {
      ...args,
      sourcePath: is_project_document(projectPath) ? projectPath : null,
    });
    const now = saves.state();
    if (saves.latest.current.projectPath !== projectPath) {
      notify(t('common:projectSaving.theNewFileWasWritten'), 'info');
    } else if (!now || saved_state_fingerprint(now) !== written) {
      notify(t('common:projectSaving.theCopyWasWrittenBut'), 'info');
    } else {
      notify(t('common:projectSaving.savedAsANewFile'), 'success');
      const savedPath = typeof saved?.path === 'string' ? saved.path : file;
      saves.latest.current.onSaved?.(savedPath);
      switchTo(savedPath);
    }
  } catch (error) {
    console.error('[Workspace] Save As failed', error);
    notify(`${t('common:projectSaving.saveAsFailed')}: ${error_text(error)}`, 'error');
  } finally {
    savingAs.current = false;
  }
}

/** Ctrl+S (Cmd+S) saves. */
function useSaveKey(save: () => Promise<boolean>) {
  useEffect(() => {
    const keydown = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 's') {
        event.preventDefault();
        void save();
      }
    };
    window.addEventListener('keydown', keydown);
    return () => window.removeEventListener('keydown', keydown);
  }, [save]);
}

export function useProjectSaving({
  projectPath,
  editor,
  board,
  options,
  blocked,
  notify,
  alert,
  saveSources,
  onSaved,
  packageInventory = () => ({ items: [], error: null }),
}: SavingInputs) {
  const { t } = useTranslation();
  const [unsaved, setUnsaved] = useState(false);
  const unsavedNow = useRef(unsaved);
  unsavedNow.current = unsaved;
  const [loadGeneration, setLoadGeneration] = useState(0);
  const baseline = useRef<string | null>(null);
  const metadata = useRef<LoadedMetadata>({ boardPackageId: '', buildTarget: null });
  const latest = useRef({ editor, board, options, blocked, notify, alert, t, projectPath, saveSources, onSaved, packageInventory });
  latest.current = { editor, board, options, blocked, notify, alert, t, projectPath, saveSources, onSaved, packageInventory };

  const state = useCallback((): SavedState | null => {
    const { editor, board, options } = latest.current;
    if (!editor) return null;
    return { workspace: editor.save(), buildTarget: metadata.current.buildTarget, board, boardPackageId: metadata.current.boardPackageId, options };
  }, []);

  const recheck = useCallback(() => {
    const current = state();
    if (!current || baseline.current === null) return;
    setUnsaved(metadata.current.recovered === true || saved_state_fingerprint(current) !== baseline.current);
  }, [state]);

  const saves = useMemo<Saves>(() => ({ latest, state, baseline, metadata, recheck }), [state, recheck]);

  /**
   * Marks the project as loaded: the baseline is taken once the loaded board is shown, or later, by a
   * call without metadata, when the blocks are still arriving.
   */
  const loaded = useCallback((loadedMetadata?: LoadedMetadata, stillLoading = false) => {
    if (loadedMetadata) metadata.current = loadedMetadata;
    baseline.current = null;
    if (!stillLoading) setLoadGeneration((generation) => generation + 1);
  }, []);

  useEffect(() => {
    if (loadGeneration === 0) return;
    const current = state();
    baseline.current = current ? saved_state_fingerprint(current) : null;
    setUnsaved(metadata.current.recovered === true);
  }, [loadGeneration, state]);

  // Board and options are part of what a save writes.
  useEffect(recheck, [board, options, recheck]);

  useEffect(() => {
    if (!editor) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const listener = (event: { isUiEvent?: boolean }) => {
      if (event.isUiEvent) return;
      clearTimeout(timer);
      timer = setTimeout(recheck, unsavedNow.current ? k_recheck_unsaved_ms : k_recheck_ms);
    };
    editor.workspace.addChangeListener(listener);
    // Handwritten source is saved with the workspace too.
    const unsubscribe = source_store(editor.workspace).subscribe(() => listener({}));
    return () => {
      clearTimeout(timer);
      editor.workspace.removeChangeListener(listener);
      unsubscribe();
    };
  }, [editor, recheck]);

  const saveOnce = useCallback(() => save_once(saves), [saves]);

  /** The checkpoint record of the project as it is now, for the given reason; null before the editor is up. */
  const checkpointInput = useCallback((reason: string): Record<string, unknown> | null => {
    const { editor, projectPath } = latest.current;
    const current = state();
    if (!editor || !current) return null;
    return {
      projectPath,
      reason,
      workspaceJson: json_text(current.workspace),
      code: sketch_code(editor),
      board: current.board,
      boardPackageId: current.boardPackageId,
      options: JSON.stringify(current.options),
      ...(current.buildTarget === null ? {} : { buildTarget: current.buildTarget }),
      blockCount: count_workspace_blocks(current.workspace),
    };
  }, [state]);

  /** A "before_leave" checkpoint of the work about to be dropped; a core without checkpoints needs none. */
  const keepDiscarded = useCallback(async (): Promise<boolean> => {
    const { t } = latest.current;
    const input = checkpointInput('before_leave');
    if (!input) return true;
    try {
      await invoke('create_project_checkpoint', { input });
      return true;
    } catch (error) {
      console.error('[Workspace] Checkpoint before leaving failed', error);
      await latest.current.alert(t('common:projectSaving.couldNotCreateTheProtection'), error_text(error));
      return false;
    }
  }, [checkpointInput]);

  /** A restored state replaced the blocks: its board fields are the project's now, and it is unsaved. */
  const restored = useCallback(
    (restoredMetadata: { boardPackageId: string; buildTarget: string | null }) => {
      metadata.current = { ...metadata.current, ...restoredMetadata };
      recheck();
    },
    [recheck],
  );

  const coalescer = useMemo(() => new SaveCoalescer(saveOnce), [saveOnce]);
  const save = useCallback(() => coalescer.request(), [coalescer]);

  const savingAs = useRef(false);
  const saveAs = useCallback((switchTo: (path: string) => void) => save_copy(saves, savingAs, switchTo), [saves]);

  useSaveKey(save);

  return { unsaved, loaded, loadGeneration, save, saveAs, keepDiscarded, checkpointInput, restored };
}
