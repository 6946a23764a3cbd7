import type * as Blockly from 'blockly/core';
import { useRef } from 'react';
import type { BoardText } from '../../core/board_text/board_text';

/** What a candidate of the agent compiles for. */
export type CandidateTarget = {
  boardPackageId: string;
  coreVersion: string;
  optionsComplete: boolean;
  projectPath: string | null;
};

/** The project, board and workspace the panel works on, as the page passes them in. */
export interface PanelInputs {
  projectKey: string;
  /** The workspace's board, one object while its text stays. */
  board: BoardText | null;
  port: string;
  workspace: Blockly.Workspace | null;
  candidateTarget: CandidateTarget;
  /** A protected project, a compile or upload, or a debug session holds requests back. */
  disabled: boolean;
}

/** The inputs of this render, and the same read live by a task or an apply that outlasts it. */
export function usePanelLive(props: PanelInputs) {
  const workspace = useRef(props.workspace);
  workspace.current = props.workspace;
  // What a running task compares with what it started on.
  const { projectKey, board, candidateTarget } = props;
  const target = useRef({ projectKey, board, candidateTarget });
  target.current = { projectKey, board, candidateTarget };
  const busy = useRef(props.disabled);
  busy.current = props.disabled;
  return { props, workspace, target, busy };
}

export type PanelLive = ReturnType<typeof usePanelLive>;
