import type * as Blockly from 'blockly/core';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { invoke } from '../../bridge/ipc';
import { apply_in_order, apply_record, compile_record } from '../../core/ai/agent/proposal_apply';
import { upload_repair } from '../../core/ai/agent/repair_upload';
import type { BuildOptions } from '../../core/build_run/build_run';
import { new_run_id } from '../../core/build_run/build_input';
import { error_text } from '../../core/commands/error_text';
import { apply_proposal, serialise_workspace, undo_proposal, type AiWorkspaceEdit, type Proposal } from '../../blocks/agent/staging';
import type { AiGrants } from './use_ai_grants';
import type { ChatStore } from './use_chat_store';
import type { PanelLive } from './use_panel_live';

/** How a proposal is applied: by the task or the user, with the compile after it, under a repair's upload grant. */
export interface ApplyHow {
  automatic: boolean;
  compile: boolean;
  grant: number | null;
}

/** What applying a proposal reaches beyond the panel. */
export interface ApplyPorts {
  /** Stores a checkpoint of the project; false when there is no state to capture. */
  takeCheckpoint: (reason: string) => Promise<boolean>;
  /** The application's compile or upload of the open project; true when it succeeded. */
  runBuild: (isUpload: boolean, options?: BuildOptions) => Promise<boolean>;
}

/**
 * The verified proposal waiting for the user, stale once the workspace or the board moved on from the one
 * it was made for, and the last applied edit, which may be undone.
 */
export function useProposal(live: PanelLive, store: ChatStore, grants: AiGrants, ports: ApplyPorts, setStatus: (status: string | null) => void) {
  const { t } = useTranslation();
  const { workspace, board } = live.props;
  const [proposal, setProposal] = useState<Proposal | null>(null);
  // The upload grant a waiting repair proposal was made under, if any.
  const [proposalGrant, setProposalGrant] = useState<number | null>(null);
  const [proposalBoard, setProposalBoard] = useState(board);
  const [stale, setStale] = useState(false);
  const [applied, setApplied] = useState<AiWorkspaceEdit | null>(null);
  // An apply with its compile and upload runs alone, and no request starts meanwhile.
  const applying = useRef(false);

  useEffect(() => {
    setStale(false);
    if (!proposal || !workspace) return;
    const check = (event?: Blockly.Events.Abstract) => {
      if (!event?.isUiEvent) setStale(board !== proposalBoard || serialise_workspace(workspace) !== proposal.before);
    };
    check();
    workspace.addChangeListener(check);
    return () => workspace.removeChangeListener(check);
  }, [proposal, workspace, board, proposalBoard]);

  const offer = (verified: Proposal, grant: number | null) => {
    setProposalBoard(board);
    setProposal(verified);
    setProposalGrant(grant);
  };

  // The checkpoint first, then the workspace as one undoable step, recorded in the feed; then the
  // ordinary compile when asked for, and the one upload a repair was granted.
  const applyProposal = async (verified: Proposal, how: ApplyHow) => {
    if (applying.current) return;
    applying.current = true;
    try {
      await applyAndFollow(verified, how);
    } finally {
      applying.current = false;
    }
  };
  const applyAndFollow = async (verified: Proposal, how: ApplyHow) => {
    const blocks = live.workspace.current;
    if (!blocks || live.busy.current) return;
    const chatId = store.chat.id;
    const record = (text: string) => store.appendTo(chatId, { id: new_run_id(), role: 'assistant', text });
    setProposal(null);
    try {
      const projectPath = live.props.candidateTarget.projectPath;
      const edit = await apply_in_order({
        checkpoint: (reason) => ports.takeCheckpoint(reason),
        verifiedMembers: verified.verifiedInputs?.members ?? null,
        sourceIdentity: () => invoke<string>('project_source_identity', projectPath ? { path: projectPath } : {}),
        replace: () => apply_proposal(blocks, verified),
      });
      setApplied(edit);
      record(apply_record(verified, how.automatic));
      setStatus(t('editor:aiPanel.theProposalWasAppliedIt'));
    } catch (error) {
      setStatus(error_text(error));
      // A repair that was not applied uploads nothing, and its grant is spent all the same.
      if (how.grant !== null) grants.revokeUpload();
      return;
    }
    if (how.compile) record(compile_record(await ports.runBuild(false)));
    const generation = how.grant;
    if (generation === null) return;
    record(
      await upload_repair({
        verified: verified.verifiedInputs,
        granted: () => grants.uploadGranted(generation),
        upload: (aiUpload) => ports.runBuild(true, { uploadMode: 'normal', aiUpload }),
        port: () => grants.liveScope.current.port,
        revoke: grants.revokeUpload,
      }),
    );
  };

  const undoApplied = () => {
    const blocks = live.workspace.current;
    if (!applied || !blocks) return;
    setStatus(
      undo_proposal(blocks, applied)
        ? t('editor:aiPanel.theAiChangeWasUndone')
        : t('editor:aiPanel.theProjectChangedSinceUndo'),
    );
    setApplied(null);
  };

  return {
    proposal,
    stale,
    applied,
    applying,
    offer,
    applyProposal,
    /** The user's apply of the waiting proposal, with or without the compile after it. */
    applyWaiting: (compile: boolean) => proposal && applyProposal(proposal, { automatic: false, compile, grant: proposalGrant }),
    discard: () => setProposal(null),
    undoApplied,
  };
}

export type ProposalState = ReturnType<typeof useProposal>;
