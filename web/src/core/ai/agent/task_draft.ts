// The checkpoint of an agent task kept in the chat document: what it staged, read and fixed, so that
// "继续任务" can pick it up later on the same project, board and libraries. It grants nothing: a resumed
// plan compiles again before it can be applied.
import { validate_acceptance_plan } from '../behavior/acceptance_plan';
import type { RepairScope } from './repair_scope';
import { k_agent_lines } from './agent_texts';

export type TaskStatus = 'working' | 'ready' | 'paused';

export interface TaskDraft {
  version: 1;
  id: string;
  updatedAt: number;
  status: TaskStatus;
  prompt: string;
  workspaceSha256: string;
  /** JSON texts of the target and of the sorted [package id, content SHA-256] pairs. */
  target: string;
  libraries: string;
  plan: string[];
  acceptance?: unknown;
  pendingReason?: string;
  edits: unknown[];
  variables: unknown[];
  nodes: { key: string; type: string }[];
  placements: { edit: number; node: string }[];
  checkedTypes: string[];
  observed: string[];
  installedLibraries: unknown[];
  /** The open library draft, checked again when the task resumes. */
  libraryDraft?: unknown;
  lastFailure?: { tool: string; result: unknown; note: string };
  repairScope?: RepairScope;
  projectAttempts: number;
  libraryAttempts: number;
}

/** What a task has done so far, in the draft's terms. */
export interface DraftState {
  plan: string[];
  acceptance: unknown;
  pendingReason: string | null;
  edits: unknown[];
  variables: unknown[];
  nodes: TaskDraft['nodes'];
  placements: TaskDraft['placements'];
  checkedTypes: string[];
  observed: string[];
  lastFailure: TaskDraft['lastFailure'] | null;
  repairScope: RepairScope | null;
  attempts: number;
}

/** Where the task runs: compared before a draft may resume. */
export interface DraftIdentity {
  workspaceSha256: string;
  target: string;
  libraries: string;
}

export const k_max_prompt_chars = 12_000;
export const k_max_draft_chars = 600_000;
export const k_identity_changed = k_agent_lines.identityChanged;
export const k_resume_checked = k_agent_lines.resumeChecked;

/** A draft is kept only for a coding task that staged, planned or attempted something. */
export function keeps_draft(explain: boolean, state: DraftState): boolean {
  return !explain && (state.edits.length > 0 || state.nodes.length > 0 || state.plan.length > 0 || state.attempts > 0 || state.acceptance !== null);
}

/** The draft record; optional keys are left out when empty, and a ready task owes no attempts. */
export function task_draft(id: string, status: TaskStatus, prompt: string, identity: DraftIdentity, state: DraftState, now: number): TaskDraft {
  return {
    version: 1,
    id,
    updatedAt: now,
    status,
    prompt: Array.from(prompt).slice(0, k_max_prompt_chars).join(''),
    ...identity,
    plan: state.plan,
    ...(state.acceptance !== null && state.acceptance !== undefined ? { acceptance: state.acceptance } : {}),
    ...(state.pendingReason ? { pendingReason: state.pendingReason } : {}),
    edits: state.edits,
    variables: state.variables,
    nodes: state.nodes,
    placements: state.placements,
    checkedTypes: state.checkedTypes,
    observed: state.observed,
    installedLibraries: [],
    ...(state.lastFailure ? { lastFailure: state.lastFailure } : {}),
    ...(state.repairScope ? { repairScope: state.repairScope } : {}),
    projectAttempts: status === 'ready' ? 0 : state.attempts,
    libraryAttempts: 0,
  };
}

class DraftError extends Error {}

function fail(message: string): never {
  throw new DraftError(message);
}

const is_list = (value: unknown): value is unknown[] => Array.isArray(value);
const distinct_texts = (value: unknown[], max: number) => value.length <= max && value.every((item) => typeof item === 'string') && new Set(value).size === value.length;

/** The checks a saved task passes before it may resume; the stored record stays whatever fails. */
export function check_saved_task(value: unknown): TaskDraft {
  const draft = value as Partial<TaskDraft> | null;
  if (
    !draft ||
    typeof draft !== 'object' ||
    draft.version !== 1 ||
    !['working', 'paused', 'ready'].includes(draft.status as string) ||
    typeof draft.prompt !== 'string' ||
    draft.prompt.length > k_max_prompt_chars ||
    !/^[0-9a-f]{64}$/.test(draft.workspaceSha256 ?? '') ||
    typeof draft.target !== 'string' ||
    typeof draft.libraries !== 'string' ||
    JSON.stringify(draft).length > k_max_draft_chars
  ) {
    fail('已保存任务格式无效，原记录保留');
  }
  const { plan, edits, variables, nodes, placements, checkedTypes, observed, installedLibraries } = draft;
  if (![plan, edits, variables, nodes, placements, checkedTypes, observed, installedLibraries].every(is_list)) fail('已保存任务缺少必要数据');
  if (draft.pendingReason !== undefined && (typeof draft.pendingReason !== 'string' || draft.pendingReason.length < 1 || draft.pendingReason.length > 600)) {
    fail('已保存任务的待确认项无效');
  }
  const attempts = [draft.projectAttempts, draft.libraryAttempts];
  if (
    plan!.length > 6 ||
    plan!.some((step) => typeof step !== 'string' || step.length > 160) ||
    nodes!.length > 256 ||
    placements!.length > 40 ||
    !distinct_texts(checkedTypes!, 128) ||
    !distinct_texts(observed!, 256) ||
    !attempts.every((count) => Number.isInteger(count) && (count as number) >= 0 && (count as number) <= 3)
  ) {
    fail('已保存任务超出预算');
  }
  if (draft.acceptance !== undefined) validate_acceptance_plan(draft.acceptance);
  const checked = new Set(checkedTypes as string[]);
  if (nodes!.some((node) => !checked.has(node?.type))) fail('恢复节点缺少已核对类型');
  const indices = placements!.map((placement) => placement?.edit);
  if (indices.some((index) => !Number.isInteger(index) || index < 0 || index >= edits!.length) || new Set(indices).size !== indices.length) {
    fail('恢复放置顺序无效');
  }
  const seen = new Set(observed as string[]);
  for (const edit of edits as { action?: string; blockId?: unknown }[]) {
    if (edit?.action !== 'add_top' && (typeof edit?.blockId !== 'string' || !seen.has(edit.blockId))) fail('恢复编辑缺少已读取的目标');
  }
  const scope = draft.repairScope;
  if (scope !== undefined) {
    if (scope?.workspaceSha256 !== draft.workspaceSha256 || !Array.isArray(scope.fields) || scope.fields.some((field) => !seen.has(field?.blockId))) {
      fail('恢复修复范围与工程或已读目标不一致');
    }
    if (nodes!.length > 0 || placements!.length > 0 || draft.libraryDraft !== undefined) fail('字段修复范围不能恢复结构或库草稿');
  }
  const failure = draft.lastFailure;
  if (
    failure !== undefined &&
    (!['propose_change', 'submit_library'].includes(failure?.tool) ||
      failure.result === null ||
      typeof failure.result !== 'object' ||
      JSON.stringify(failure).length > 30_000 ||
      typeof failure.note !== 'string' ||
      failure.note.length < 1 ||
      failure.note.length > 240)
  ) {
    fail('恢复失败资料无效');
  }
  return draft as TaskDraft;
}

/** A saved task resumes only on the workspace, target and libraries it was made on. */
export function check_resume_identity(draft: TaskDraft, now: DraftIdentity): void {
  if (draft.workspaceSha256 !== now.workspaceSha256 || draft.target !== now.target || draft.libraries !== now.libraries) fail(k_identity_changed);
}

/** What the first request of a resumed task tells the model about the saved one. */
export function resumed_context(draft: TaskDraft): Record<string, unknown> {
  return {
    prompt: draft.prompt,
    plan: draft.plan,
    acceptance: draft.acceptance ?? null,
    stagedEdits: draft.edits,
    stagedNodes: draft.nodes,
    stagedPlacements: draft.placements,
    variables: draft.variables,
    installedLibraries: draft.installedLibraries,
    lastFailure: draft.lastFailure ?? null,
    knownSchemas: draft.checkedTypes,
    instruction: '这是恢复的任务：继续已有节点和编辑，不要重复已成功的段；旧的编译结果不授予应用权限，方案须重新编译与验证。',
  };
}
