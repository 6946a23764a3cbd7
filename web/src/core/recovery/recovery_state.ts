// The editor state the safety nets keep (checkpoints and rolling recovery drafts), and the pure
// decisions around it: the full-state digest text, which stored draft to offer, and what changed.
import type { Translate as Pick } from '../../i18n/i18n';
import { base_of_board_text, parse_board_text, type BoardText } from '../board_text/board_text';

/** What a draft or checkpoint captures of the project. */
export interface CapturedState {
  workspaceJson: string;
  code: string;
  board: string;
  boardPackageId: string;
  fqbn: string;
  options: string;
  buildTarget: string | null;
  blockCount: number;
}

/** The state the safety nets keep of the editor's checkpoint record; null while the editor holds none. */
export function captured_state(input: Record<string, unknown> | null, fqbn: string): CapturedState | null {
  if (!input) return null;
  return {
    workspaceJson: String(input.workspaceJson),
    code: String(input.code),
    board: String(input.board),
    boardPackageId: String(input.boardPackageId),
    fqbn,
    options: String(input.options),
    buildTarget: typeof input.buildTarget === 'string' ? input.buildTarget : null,
    blockCount: Number(input.blockCount),
  };
}

/** The board package a kept state belongs to: its own id, or else its board without options. */
export function kept_package_id(board: string, packageId: string): string {
  return packageId.trim() || base_of_board_text(board);
}

/** The board a restore switches to before it loads a kept state; null when the shown board is already its board. */
/** The board a kept state was saved with, decoded (null when it names none). */
export function kept_board(kept: { board: string }): BoardText | null {
  return parse_board_text(kept.board);
}

export function restore_board_switch(
  kept: { board: string; boardPackageId: string },
  shown: { board: string; packageId: string },
): { board: string; packageId: string } | null {
  if (!kept.board) return null;
  const wanted = { board: base_of_board_text(kept.board), packageId: kept_package_id(kept.board, kept.boardPackageId) };
  return wanted.board !== shown.board || wanted.packageId !== kept_package_id(shown.board, shown.packageId) ? wanted : null;
}

/** An entry of `list_recovery_drafts`. */
export interface RecoveryDraftSummary {
  schemaVersion: number;
  id: string;
  projectId: string;
  projectPath: string;
  projectName: string;
  createdAt: string;
  diskBaselineHash: string;
  diskBaselineModifiedAt: string | null;
  fullStateHash: string;
  board: string;
  fqbn: string;
  boardPackageId: string;
  options: string;
  buildTarget: string | null;
  byteSize: number;
}

/** The answer of `load_recovery_draft`. */
export interface RecoveryDraft extends Omit<RecoveryDraftSummary, 'byteSize'> {
  workspaceJson: string;
  sourceCode: string;
}

/** The answer of `get_project_recovery_baseline`. */
export interface RecoveryBaseline {
  projectPath: string;
  projectId: string;
  sha256: string;
  modifiedAt: string | null;
  byteSize: number;
}

/** An entry of `list_project_checkpoints`. */
export interface CheckpointSummary {
  id: string;
  projectName: string;
  reason: string;
  createdAt: string;
  board: string;
  boardPackageId: string;
  blockCount: number;
  byteSize: number;
}

/** A listed checkpoint with its board decoded once, where the list is read. */
export interface ListedCheckpoint extends CheckpointSummary {
  parts: BoardText | null;
}

export function read_checkpoint_list(listed: readonly CheckpointSummary[]): ListedCheckpoint[] {
  return listed.map((entry) => ({ ...entry, parts: parse_board_text(entry.board) }));
}

/** The answer of `load_project_checkpoint`. */
export interface ProjectCheckpoint {
  schemaVersion: number;
  id: string;
  projectPath: string;
  projectName: string;
  reason: string;
  createdAt: string;
  workspaceJson: string;
  code: string;
  board: string;
  boardPackageId: string;
  options: string;
  buildTarget: string | null;
  blockCount: number;
}

export const k_draft_delay_ms = 12_000;
export const k_kept_checkpoints = 20;

/** The text the core hashes too: the tag and the state's texts as one compact JSON array. */
export function full_state_text(state: CapturedState): string {
  const board = state.board.trim();
  const boardPackageId = state.boardPackageId.trim() || board;
  const members = ['recovery-draft-full-state-v1', state.workspaceJson, state.code, board, state.fqbn.trim(), boardPackageId, state.options];
  if (state.buildTarget !== null) members.push(state.buildTarget);
  return JSON.stringify(members);
}

/** "sha256:" and the hex digest of the state, through the page's own digest facility. */
export async function full_state_hash(state: CapturedState, t: Pick, subtle: SubtleCrypto | null = globalThis.crypto?.subtle ?? null): Promise<string> {
  if (!subtle) throw new Error(t('recovery:recoveryState.thisEnvironmentCannotComputeThe'));
  const digest = new Uint8Array(await subtle.digest('SHA-256', new TextEncoder().encode(full_state_text(state))));
  return `sha256:${[...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('')}`;
}

/** The file name first offered when a draft is saved as a project of its own. */
export function recovered_file_name(projectName: string): string {
  return `${projectName.trim() || 'recovered'}-恢复.zarn`;
}

/** The argument `input` of `save_recovery_draft`: every member, absent ones as null. */
export function draft_input(projectPath: string, projectId: string | null, baseline: RecoveryBaseline, state: CapturedState, hash: string) {
  const board = state.board.trim();
  return {
    projectPath,
    projectId,
    diskBaselineHash: baseline.sha256,
    diskBaselineModifiedAt: baseline.modifiedAt,
    workspaceJson: state.workspaceJson,
    sourceCode: state.code,
    board,
    fqbn: state.fqbn.trim(),
    boardPackageId: state.boardPackageId.trim() || board,
    options: state.options,
    buildTarget: state.buildTarget,
    expectedFullStateHash: hash,
  };
}

/** The argument `input` of `create_project_checkpoint`. */
export function checkpoint_input(projectPath: string, reason: string, state: CapturedState) {
  return {
    projectPath,
    reason,
    workspaceJson: state.workspaceJson,
    code: state.code,
    board: state.board,
    boardPackageId: state.boardPackageId || state.board,
    options: state.options || '{}',
    ...(state.buildTarget === null ? {} : { buildTarget: state.buildTarget }),
    blockCount: state.blockCount,
  };
}

function newer(a: RecoveryDraftSummary, b: RecoveryDraftSummary): boolean {
  return a.createdAt !== b.createdAt ? a.createdAt > b.createdAt : a.id > b.id;
}

/**
 * The draft worth offering: made against the project as it is on disk, holding another state than the
 * open one, and newer than the saved file. The newest such draft wins.
 */
export function offered_draft(drafts: readonly RecoveryDraftSummary[], baseline: RecoveryBaseline, currentHash: string): RecoveryDraftSummary | null {
  let best: RecoveryDraftSummary | null = null;
  for (const draft of drafts) {
    if (draft.schemaVersion !== 1 || draft.diskBaselineHash !== baseline.sha256 || draft.fullStateHash === currentHash) continue;
    const saved = baseline.modifiedAt ?? draft.diskBaselineModifiedAt;
    if (saved !== null && !(Date.parse(draft.createdAt) > Date.parse(saved))) continue;
    if (best === null || newer(draft, best)) best = draft;
  }
  return best;
}

/** Once an offer of this key was set aside, later drafts of the same baseline stay silent. */
export function offer_key(projectPath: string, baselineHash: string): string {
  return JSON.stringify([projectPath, baselineHash.toLowerCase()]);
}

function parse_object(text: string): unknown {
  try {
    return JSON.parse(text.replace(/^\uFEFF/, ''));
  } catch {
    return null;
  }
}

/**
 * The blocks of a serialised workspace as the project list counts them: the top-level blocks and every
 * block held by an input or a next connection. Shadows (the editable defaults inside inputs) are no
 * blocks of the user's, and variables are no blocks at all.
 */
export function count_workspace_blocks(workspace: unknown): number {
  const field = (value: unknown, key: string): unknown =>
    value !== null && typeof value === 'object' ? (value as Record<string, unknown>)[key] : undefined;
  const top = field(field(workspace, 'blocks'), 'blocks');
  const stack: unknown[] = Array.isArray(top) ? [...top] : [];
  let count = 0;
  while (stack.length > 0) {
    const block = stack.pop();
    if (typeof field(block, 'type') !== 'string') continue;
    count++;
    const inputs = field(block, 'inputs');
    if (inputs !== null && typeof inputs === 'object') for (const input of Object.values(inputs)) stack.push(field(input, 'block'));
    stack.push(field(field(block, 'next'), 'block'));
  }
  return count;
}

export const count_blocks_in = (text: string): number => count_workspace_blocks(parse_object(text));

function sorted(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sorted);
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sorted((value as Record<string, unknown>)[key])]));
  }
  return value;
}

function same_json(a: string, b: string): boolean {
  return JSON.stringify(sorted(parse_object(a))) === JSON.stringify(sorted(parse_object(b)));
}

const signed = (delta: number) => (delta > 0 ? `+${delta}` : String(delta));
const line_count = (text: string) => text.split(/\r\n|\r|\n/).length;

/** What the draft changes against the open state, most telling first. */
export function change_items(current: CapturedState, draft: CapturedState, t: Pick): string[] {
  const items: string[] = [];
  if (current.workspaceJson !== draft.workspaceJson) {
    const [now, then] = [count_blocks_in(current.workspaceJson), count_blocks_in(draft.workspaceJson)];
    items.push(
      now === then
        ? t('recovery:recoveryState.blocksChangedInAll', { then })
        : t('recovery:recoveryState.blocks', { now, then, signed: signed(then - now) }),
    );
  }
  if (current.code !== draft.code) {
    const [now, then] = [line_count(current.code), line_count(draft.code)];
    items.push(
      now === then
        ? t('recovery:recoveryState.generatedSourceChangedLines', { then })
        : t('recovery:recoveryState.generatedSourceLines', { now, then, signed: signed(then - now) }),
    );
  }
  if (current.board !== draft.board) {
    const none = t('recovery:recoveryState.notSet');
    items.push(t('recovery:recoveryState.boardChangedFromTo', { value: current.board || none, value2: draft.board || none }));
  }
  if (current.fqbn !== draft.fqbn) items.push(t('recovery:recoveryState.theBuildTargetFqbnChanged'));
  if (!same_json(current.options, draft.options)) items.push(t('recovery:recoveryState.boardOptionsChanged'));
  if (items.length === 0) items.push(t('recovery:recoveryState.theSerialisedWorkspaceDiffers'));
  return items;
}

/** The change items as one line: the first two, and how many more there are. */
export function change_summary(items: readonly string[], t: Pick): string {
  const separator = t('recovery:recoveryState.text');
  const head = items.slice(0, 2).join(separator);
  const rest = items.length - 2;
  return rest > 0 ? `${head}${separator}${t('recovery:recoveryState.moreConfigurationChangeS', { rest })}` : head;
}

export type BlockChange = 'added' | 'removed' | 'changed' | 'unchanged';

export interface FlatBlock {
  id: string;
  type: string;
  signature: string;
}

interface RawBlock {
  id?: unknown;
  type?: unknown;
  inputs?: Record<string, { block?: RawBlock; shadow?: RawBlock }>;
  next?: { block?: RawBlock; shadow?: RawBlock };
  [key: string]: unknown;
}

const k_not_state = new Set(['x', 'y', 'id', 'inputs', 'next']);

function block_id(block: RawBlock, path: string): string {
  return typeof block.id === 'string' ? block.id : path;
}

/** Every block of a Blockly JSON workspace, with a signature of its own state and its links. */
export function flatten_blocks(text: string): FlatBlock[] {
  const parsed = JSON.parse(text.replace(/^\uFEFF/, '')) as { blocks?: { blocks?: RawBlock[] } };
  const found: FlatBlock[] = [];
  const visit = (block: RawBlock, path: string) => {
    const id = block_id(block, path);
    const own = Object.fromEntries(Object.entries(block).filter(([key]) => !k_not_state.has(key)));
    const links: Record<string, unknown> = {};
    for (const [name, input] of Object.entries(block.inputs ?? {})) {
      const target = input.block ?? input.shadow;
      if (target) links[name] = [block_id(target, `${path}/${name}`), target.type];
    }
    const next = block.next?.block;
    const signature = JSON.stringify(sorted({ own, links, next: next ? [block_id(next, `${path}/next`), next.type] : null }));
    found.push({ id, type: typeof block.type === 'string' ? block.type : '', signature });
    for (const [name, input] of Object.entries(block.inputs ?? {})) {
      const target = input.block ?? input.shadow;
      if (target) visit(target, `${path}/${name}`);
    }
    if (next) visit(next, `${path}/next`);
  };
  (parsed.blocks?.blocks ?? []).forEach((block, index) => visit(block, `#${index}`));
  return found;
}

/** How each block differs between the open workspace and the draft. */
export function compare_blocks(currentText: string, draftText: string): Map<string, { change: BlockChange; type: string }> {
  const current = new Map(flatten_blocks(currentText).map((block) => [block.id, block]));
  const draft = new Map(flatten_blocks(draftText).map((block) => [block.id, block]));
  const result = new Map<string, { change: BlockChange; type: string }>();
  for (const [id, block] of current) if (!draft.has(id)) result.set(id, { change: 'removed', type: block.type });
  for (const [id, block] of draft) {
    const before = current.get(id);
    const change: BlockChange = !before ? 'added' : before.type !== block.type || before.signature !== block.signature ? 'changed' : 'unchanged';
    result.set(id, { change, type: block.type });
  }
  return result;
}

/** A file size as the lists show it. */
export function size_text(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The label of a checkpoint's reason. */
export function reason_label(reason: string, t: Pick): string {
  switch (reason) {
    case 'before_compile':
      return t('recovery:recoveryState.beforeCompile');
    case 'before_upload':
      return t('recovery:recoveryState.beforeUpload');
    case 'before_restore':
      return t('recovery:recoveryState.beforeRestore');
    case 'before_leave':
      return t('recovery:recoveryState.beforeLeaving');
    case 'manual':
      return t('recovery:recoveryState.manualCheckpoint');
    default:
      return t('recovery:recoveryState.automaticProtection');
  }
}

/** The content of two checkpoints that tells them apart: what each restores. */
export type CheckpointContent = Omit<ProjectCheckpoint, 'schemaVersion' | 'id' | 'projectPath' | 'projectName' | 'reason' | 'createdAt' | 'blockCount'>;

/** How many blocks differ between two checkpoints' workspaces, a field value counting as a change. */
export function changed_block_count(older: CheckpointContent, newer: CheckpointContent): number {
  return [...compare_blocks(older.workspaceJson, newer.workspaceJson).values()].filter(({ change }) => change !== 'unchanged').length;
}

/** Whether two checkpoints restore the same project state. */
function same_content(older: CheckpointContent, newer: CheckpointContent): boolean {
  return (
    changed_block_count(older, newer) === 0 &&
    older.code === newer.code &&
    older.board === newer.board &&
    older.boardPackageId === newer.boardPackageId &&
    same_json(older.options, newer.options) &&
    older.buildTarget === newer.buildTarget
  );
}

/** Whether the list's figures alone cannot tell a checkpoint from the one before: its content must. */
export const needs_content = (entry: CheckpointSummary, older: CheckpointSummary | undefined) =>
  older !== undefined && entry.blockCount === older.blockCount && entry.byteSize === older.byteSize;

/**
 * What sets a checkpoint apart from the one taken before it (the next older entry of the list): the
 * change in blocks, else in size, else in the blocks' field values. Reason, block count and board alone
 * read the same for most entries; a same size is no same content ("500" and "250" are as long), so
 * "the same" is said only of compared contents.
 */
export function checkpoint_change(
  entry: CheckpointSummary,
  older: CheckpointSummary | undefined,
  t: Pick,
  contents?: { entry: CheckpointContent; older: CheckpointContent },
): string {
  if (!older) return t('recovery:recoveryState.oldestCheckpoint');
  const blocks = entry.blockCount - older.blockCount;
  if (blocks !== 0) return t('recovery:recoveryState.blocks2', { signed: signed(blocks), count: Math.abs(blocks) });
  const bytes = entry.byteSize - older.byteSize;
  if (bytes === 0) {
    if (!contents) return t('recovery:recoveryState.sameNumberOfBlocksAnd');
    if (same_content(contents.older, contents.entry)) return t('recovery:recoveryState.sameAsTheOneBefore');
    const changed = changed_block_count(contents.older, contents.entry);
    if (changed === 0) return t('recovery:recoveryState.sameBlocksOtherContentChanged');
    return t('recovery:recoveryState.fieldValuesChangedInBlocks', { changed, count: changed });
  }
  const size = `${bytes > 0 ? '+' : '−'}${size_text(Math.abs(bytes))}`;
  return t('recovery:recoveryState.sameNumberOfBlocksSize', { size });
}
