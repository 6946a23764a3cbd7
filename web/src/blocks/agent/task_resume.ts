import type * as Blockly from 'blockly/core';

import type { AcceptancePlan } from '../../core/ai/behavior/acceptance_plan';
import type { DraftState, TaskDraft } from '../../core/ai/agent/task_draft';
import { block_record, new_agent_session, placement_edit, type AgentSession } from './agent_tools';
import { build_proposal, serialise_workspace, StagingError, type Edit, type PlanVariable, type StagedNode } from './staging';

/** The session's staging in the draft's terms. */
export function session_state(session: AgentSession): DraftState {
  return {
    plan: session.plan,
    acceptance: session.acceptance,
    pendingReason: session.pendingReason,
    edits: session.stagedEdits,
    variables: session.stagedVariables,
    nodes: [...session.nodes.values()],
    placements: session.placements,
    checkedTypes: [...session.checkedTypes],
    observed: [...session.observed],
    lastFailure: session.lastFailure,
    repairScope: session.repairScope,
    attempts: session.attempts,
  };
}

function fail(message: string): never {
  throw new StagingError(message);
}

/**
 * A session rebuilt from a checked draft on the live workspace: every block it read must still be there,
 * its graph must rebuild the staged edits, and those edits must pass the scratch-copy check again.
 */
export function resume_session(draft: TaskDraft, workspace: Blockly.Workspace): AgentSession {
  const session = new_agent_session();
  if (draft.observed.some((id) => !workspace.getBlockById(id))) fail('恢复的工程积木已不存在');
  session.observed = new Set(draft.observed);
  session.checkedTypes = new Set(draft.checkedTypes);
  session.nodes = new Map(draft.nodes.map((node) => [node.key, node as unknown as StagedNode]));
  session.placements = draft.placements as unknown as AgentSession['placements'];
  session.stagedEdits = draft.edits as Edit[];
  session.stagedVariables = draft.variables as PlanVariable[];
  const rebuilds = (placement: AgentSession['placements'][number]) => {
    try {
      return JSON.stringify(placement_edit(session.nodes, placement)) === JSON.stringify(session.stagedEdits[placement.edit]);
    } catch {
      return false;
    }
  };
  if (!session.placements.every(rebuilds)) fail('恢复图与暂存编辑不一致');
  if (session.stagedEdits.length > 0) {
    build_proposal(serialise_workspace(workspace), { summary: 'resume', edits: session.stagedEdits, variables: session.stagedVariables }, session);
  }
  session.plan = draft.plan;
  session.acceptance = (draft.acceptance as AcceptancePlan | undefined) ?? null;
  session.pendingReason = draft.pendingReason ?? null;
  session.lastFailure = draft.lastFailure ?? null;
  session.repairScope = draft.repairScope ?? null;
  session.attempts = draft.projectAttempts;
  return session;
}

const k_reread_blocks = 20;

/**
 * The record that stands for a task's older rounds after compaction: everything it staged, fixed and
 * checked, and the blocks it read (again from the workspace when they are few).
 */
export function compaction_state(session: AgentSession, workspace: Blockly.Workspace): Record<string, unknown> {
  const observed = [...session.observed].map((id) => workspace.getBlockById(id)).filter((block): block is Blockly.Block => block !== null);
  const failure = session.lastFailure?.result as { behavior?: { checks?: { ok: boolean }[] } } | undefined;
  const lastFailure = session.lastFailure && {
    ...session.lastFailure,
    result: { ...failure, ...(failure?.behavior ? { behavior: { ...failure.behavior, checks: (failure.behavior.checks ?? []).filter((check) => !check.ok) } } : {}) },
  };
  return {
    taskPlan: session.plan,
    acceptance: session.acceptance,
    repairScope: session.repairScope,
    lastFailure,
    installedLibraries: [],
    stagedNodes: [...session.nodes.values()],
    stagedPlacements: session.placements,
    stagedEditCount: session.stagedEdits.length,
    stagedEdits: session.stagedEdits.map((edit, index) => ({ index, edit })),
    variables: session.stagedVariables,
    knownSchemas: [...session.checkedTypes],
    projectCodePages: [],
    observedBlocks: observed.length <= k_reread_blocks ? observed.map(block_record) : observed.map((block) => ({ id: block.id, type: block.type, label: block_record(block).label })),
    instruction: '这是压缩后的真实任务状态：暂存、计划与已核对的结构都仍有效；继续完成剩余部分，不要重发已成功的段。',
  };
}
