// Checkpoints and recovery drafts brought back into the editor: a kept state is loaded as unsaved work
// after a "before_restore" checkpoint, on its own board; a draft may instead become a project of its own.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { is_registered_block } from '../../blocks/editor/block_editor';
import { fqbn_options } from '../../core/boards/board_options';
import {
  checkpoint_input,
  kept_board,
  kept_package_id,
  restore_board_switch,
  type ProjectCheckpoint,
} from '../../core/recovery/recovery_state';
import { inspect_workspace } from '../../core/workspace/inspect';
import { loaded_options } from '../app/project_saving';
import { build_reports } from '../build_report/build_reports';
import type { ProjectSession } from './use_project_session';
import type { WorkspaceState } from './workspace_state';
import { text_of_board } from '../../core/board_text/board_text';

/** A kept state as a restore reads it: a checkpoint's or a draft's. */
interface KeptState {
  workspaceJson: string;
  board: string;
  boardPackageId: string;
  options: string;
  buildTarget: string | null;
}

/** Checkpoints taken of the project and kept states brought back into the editor. */
export function useRestores(ws: WorkspaceState, session: ProjectSession, compiling: boolean) {
  const { editor, projectPath, t, notify: show } = ws;
  // Kept states name their board by its text: the shown board's is what they are matched with.
  const board = text_of_board(ws.target.board);
  const { packageId } = ws.target;
  const { boardOptionsStatus, setActiveBoard, setBoardOptions } = ws.target.hardware;
  const { blocked, capture, drafts, saving } = session;
  const [restoring, setRestoring] = useState(false);

  /** Stores a checkpoint of the state as it is now; false when none can be captured. */
  const takeCheckpoint = useCallback(
    async (reason: string): Promise<boolean> => {
      const state = capture();
      if (!state || blocked) return false;
      await invoke('create_project_checkpoint', { input: checkpoint_input(projectPath, reason, state) });
      return true;
    },
    [capture, blocked, projectPath],
  );

  /** The parsed workspace of a kept state; refused when it holds blocks this page does not know. */
  const keptWorkspace = (text: string, what: 'checkpoint' | 'draft'): Record<string, unknown> => {
    const inspection = inspect_workspace(text.replace(/^\uFEFF/, ''), is_registered_block, { xmlParser: new DOMParser() });
    if (inspection.loadDecision === 'read-only-protection') {
      const types = inspection.unknownTypeNames.join('、');
      throw new Error(
        what === 'checkpoint'
          ? t(
              'editor:useRestores.theCheckpointHoldsBlockS', { unknownBlockCount: inspection.unknownBlockCount, types },
            )
          : t('editor:useRestores.theDraftHoldsUnregisteredBlock', { unknownBlockCount: inspection.unknownBlockCount, types }),
      );
    }
    return (inspection.state ?? {}) as Record<string, unknown>;
  };

  // Restores waiting for a board switch: each resolves once the editor shows its board with the board's
  // option menus read (true), or once the project session it was taken in has ended (false).
  const boardWaiters = useRef<{ board: string; packageId: string; taken: { path: string; generation: number }; resolve: (loaded: boolean) => void }[]>([]);
  useEffect(() => {
    boardWaiters.current = boardWaiters.current.filter((waiter) => {
      const loaded = waiter.board === board && waiter.packageId === packageId && boardOptionsStatus !== 'loading';
      const ended = !drafts.isCurrent(waiter.taken);
      if (loaded || ended) waiter.resolve(loaded && !ended);
      return !loaded && !ended;
    });
  }, [board, packageId, boardOptionsStatus, projectPath, saving.loadGeneration]);

  /**
   * Takes a "before_restore" checkpoint, then loads a kept state into the editor as unsaved work, after
   * switching to its board when that differs: its blocks are loaded only once that board is in place.
   * The project file is only written by a later save. False when the session changed meanwhile.
   */
  const restoreKept = async (record: KeptState, state: Record<string, unknown>): Promise<boolean> => {
    const taken = drafts.session();
    setRestoring(true);
    try {
      return await drafts.whileLoading(async () => {
        if (!(await takeCheckpoint('before_restore'))) throw new Error(t('editor:useRestores.theProjectIsNotReady'));
        const target = editor.current;
        if (!drafts.isCurrent(taken) || !target) return false;
        const wanted = restore_board_switch(record, { board, packageId });
        if (wanted) {
          show(t('editor:useRestores.switchingToTheCheckpointS', { board: record.board }), 'info');
          const loaded = new Promise<boolean>((resolve) => boardWaiters.current.push({ ...wanted, taken, resolve }));
          setActiveBoard(record.board, record.boardPackageId);
          if (!(await loaded) || editor.current !== target) return false;
        }
        const options = loaded_options(record.options) ?? {};
        setBoardOptions({ ...fqbn_options(kept_board(record)), ...options });
        target.load(state);
        target.workspace.clearUndo();
        build_reports.setIssues([]);
        saving.restored({ boardPackageId: kept_package_id(record.board, record.boardPackageId), buildTarget: record.buildTarget });
        return true;
      });
    } finally {
      setRestoring(false);
    }
  };

  // A checkpoint, or the last working version's project in the form of one: the texts say which.
  const restoreKeptProject = async (checkpoint: ProjectCheckpoint, source: 'checkpoint' | 'last_working') => {
    const checkpoint_texts = source === 'checkpoint';
    if (compiling) {
      throw new Error(
        checkpoint_texts
          ? t('editor:useRestores.waitUntilTheCurrentBuild')
          : t('editor:useRestores.waitUntilTheCurrentBuild2'),
      );
    }
    const state = keptWorkspace(checkpoint.workspaceJson, 'checkpoint');
    if (await restoreKept({ ...checkpoint, board: checkpoint.board || board }, state)) {
      show(
        checkpoint_texts
          ? t('editor:useRestores.theCheckpointIsRestoredCheck')
          : t('editor:useRestores.theLastWorkingVersionS'),
        'success',
      );
    }
  };
  const restoreCheckpoint = (checkpoint: ProjectCheckpoint) => restoreKeptProject(checkpoint, 'checkpoint');
  const restoreLastWorkingProject = (checkpoint: ProjectCheckpoint) => restoreKeptProject(checkpoint, 'last_working');

  return { restoring, takeCheckpoint, restoreCheckpoint, restoreLastWorkingProject, restoreKept, keptWorkspace };
}
