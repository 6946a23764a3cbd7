// The recovery draft dialog's answers: later, discard, a project of its own, or back into the editor.
import { useState } from 'react';

import { invoke } from '../../bridge/ipc';
import { error_text } from '../../core/commands/error_text';
import { is_project_document } from '../../core/project_save/saved_state';
import { recovered_file_name } from '../../core/recovery/recovery_state';
import { choose_project_file } from '../app/folder_browser';
import type { OpenOptions } from '../app/open_options';
import type { DraftAction } from '../safety/draft_dialog';
import type { ProjectSession } from './use_project_session';
import type { useRestores } from './use_restores';
import type { WorkspaceState } from './workspace_state';

type Draft = NonNullable<ProjectSession['drafts']['offer']>['draft'];

export function useDraftActions(
  ws: WorkspaceState,
  session: ProjectSession,
  restores: ReturnType<typeof useRestores>,
  onOpenProject: (path: string, options?: OpenOptions) => void,
) {
  const { projectPath, t, notify: show } = ws;
  const { drafts, capture } = session;
  const [draftBusy, setDraftBusy] = useState(false);

  const discard = (draft: Draft) =>
    invoke('delete_recovery_draft', { projectPath, draftId: draft.id }).then(
      () => {
        drafts.closeOffer();
        show(t('editor:useRestores.theDraftWasDiscardedThe'), 'success');
      },
      (error: unknown) => show(t('editor:useRestores.failedToDiscardTheDraft') + error_text(error), 'error'),
    );

  const saveAs = async (draft: Draft, taken: ReturnType<typeof drafts.session>) => {
    try {
      const target = await choose_project_file({
        kind: 'save',
        title: t('editor:useRestores.saveAsARecoveredProject'),
        name: recovered_file_name(draft.projectName),
      });
      if (!target) return;
      if (!drafts.isCurrent(taken)) {
        show(t('editor:useRestores.theProjectSessionChangedThe'), 'info');
        return;
      }
      const file = is_project_document(target) ? target : `${target}.zarn`;
      const saved = await invoke<{ path?: unknown }>('save_project_as', {
        targetPath: file,
        sourcePath: null,
        xml: draft.workspaceJson,
        code: draft.sourceCode,
        board: draft.board,
        options: draft.options,
        boardPackageId: draft.boardPackageId,
        blockPackageInventory: [],
        ...(draft.buildTarget === null ? {} : { buildTarget: draft.buildTarget }),
      });
      await invoke('delete_recovery_draft', { projectPath, draftId: draft.id });
      drafts.closeOffer();
      const message = t('editor:useRestores.theDraftWasSavedAs');
      show(message, 'success');
      onOpenProject(typeof saved?.path === 'string' ? saved.path : file, { successNotice: message });
    } catch (error) {
      show(t('editor:useRestores.failedToSaveTheDraft') + error_text(error), 'error');
    }
  };

  const restore = async (draft: Draft) => {
    let state: Record<string, unknown>;
    try {
      state = restores.keptWorkspace(draft.workspaceJson, 'draft');
    } catch (error) {
      await ws.alert(t('editor:useRestores.theDraftHoldsMissingBlocks'), error_text(error));
      return;
    }
    const current = capture();
    const packageOf = (fqbn: string, id: string) => id.trim() || fqbn.trim();
    if (!current || draft.board !== current.board.trim() || draft.boardPackageId !== packageOf(current.board, current.boardPackageId)) {
      show(t('editor:useRestores.theDraftBelongsToAnother'), 'error');
      return;
    }
    try {
      if (!(await restores.restoreKept(draft, state))) {
        show(t('editor:useRestores.theProjectSessionChangedThe2'), 'info');
        return;
      }
      drafts.closeOffer();
      show(t('editor:useRestores.theDraftIsInThe'), 'success');
    } catch (error) {
      show(t('editor:useRestores.restoreFailed') + error_text(error), 'error');
    }
  };

  const onDraftAction = async (action: DraftAction) => {
    const offer = drafts.offer;
    if (!offer) return;
    if (action === 'later') {
      drafts.decline();
      return;
    }
    const { draft } = offer;
    const taken = drafts.session();
    setDraftBusy(true);
    try {
      if (action === 'discard') await discard(draft);
      else if (action === 'save_as') await saveAs(draft, taken);
      else await restore(draft);
    } finally {
      setDraftBusy(false);
    }
  };

  return { draftBusy, onDraftAction };
}
