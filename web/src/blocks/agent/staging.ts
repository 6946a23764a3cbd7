import * as Blockly from 'blockly/core';

import { k_source_state_key, type SourceRecord } from '../../core/source_mode/record';

/**
 * The AI agent's only way to change a project: plans of edits checked on a scratch copy of the
 * workspace, flat node graphs expanded into blocks, and the proposal (workspace before and after)
 * that the user applies as one undoable step.
 */

export type EditAction = 'set_field' | 'rename_variable' | 'append' | 'replace' | 'remove' | 'add_top';

export interface BlockJson {
  type?: unknown;
  fields?: Record<string, unknown>;
  inputs?: Record<string, { block?: BlockJson; shadow?: BlockJson }>;
  next?: { block?: BlockJson };
  extraState?: unknown;
  [key: string]: unknown;
}

export interface Edit {
  action: EditAction;
  blockId?: string;
  field?: string;
  value?: unknown;
  input?: string;
  block?: BlockJson;
}

export interface PlanVariable {
  name: string;
  type?: string;
}

export interface Plan {
  summary: string;
  edits: Edit[];
  variables?: PlanVariable[];
}

export interface Change {
  kind: 'added' | 'removed' | 'changed';
  id: string;
  before: string;
  after: string;
}

export interface Proposal {
  proposal: Plan;
  before: string;
  after: string;
  changes: Change[];
  added: number;
  removed: number;
  changed: number;
  pendingReason?: string | null;
  /** The code and project sources the proposal compiled with. */
  verifiedInputs?: { source: string; members: string };
}

/** What the task has read so far: the block types whose schema it checked and the block ids it saw. */
export interface StagingKnowledge {
  checkedTypes: ReadonlySet<string>;
  observed: ReadonlySet<string>;
}

/** A check's refusal, returned to the model as the tool's error. */
export class StagingError extends Error {}

export const k_max_plan_edits = 40;
export const k_max_new_blocks = 180;
export const k_max_depth = 32;
export const k_max_plan_chars = 60_000;
export const k_unique_roots = ['controls_global_defs_custom', 'controls_setup_custom', 'controls_loop_custom'];
const k_forbidden_keys = new Set(['__proto__', 'prototype', 'constructor']);
const k_variable_name = /^[A-Za-z_\u4e00-\u9fa5][\w\u4e00-\u9fa5]{0,47}$/;
const k_label_chars = 180;

function fail(message: string): never {
  throw new StagingError(message);
}

/** The plan limits every staging and proposal shares. */
export function check_plan_limits(plan: Plan): void {
  if (plan.edits.length < 1 || plan.edits.length > k_max_plan_edits) fail('每次修改需要 1–40 个操作');
  if (JSON.stringify(plan).length > k_max_plan_chars) fail('修改方案过大，请分成几个步骤');
  for (const variable of plan.variables ?? []) {
    if (typeof variable?.name !== 'string' || !k_variable_name.test(variable.name)) fail('请提供有效的工程变量名（支持中文，最多48字符）');
  }
}

// Counts the blocks of a new block tree after checking its form: known, checked types, no
// prototype keys, at most 32 deep.
function check_new_block(block: BlockJson, knowledge: StagingKnowledge, depth: number): number {
  if (depth > k_max_depth) fail('展开后的积木过深或超过180个');
  if (!block || typeof block !== 'object' || Array.isArray(block)) fail('修改方案参数格式错误');
  for (const key of Object.keys(block)) {
    if (k_forbidden_keys.has(key)) fail('修改方案参数格式错误');
  }
  if (typeof block.type !== 'string' || !block.type) fail('新增积木缺少type；请使用stage_blocks扁平节点，inputs和next填写节点key');
  if (!knowledge.checkedTypes.has(block.type) || !Blockly.Blocks[block.type]) fail(`请先查询 ${block.type} 的 get_block_schema`);
  for (const key of Object.keys(block.fields ?? {})) {
    if (k_forbidden_keys.has(key)) fail('修改方案参数格式错误');
  }
  let count = 1;
  for (const [name, input] of Object.entries(block.inputs ?? {})) {
    if (k_forbidden_keys.has(name)) fail('修改方案参数格式错误');
    for (const child of [input?.block, input?.shadow]) {
      if (child) count += check_new_block(child, knowledge, depth + 1);
    }
  }
  if (block.next?.block) count += check_new_block(block.next.block, knowledge, depth + 1);
  return count;
}

/** Checks who the plan may touch and what it may create, before anything runs on the scratch copy. */
export function check_plan_targets(plan: Plan, knowledge: StagingKnowledge): void {
  let created = 0;
  for (const edit of plan.edits) {
    if (edit.action !== 'add_top') {
      if (typeof edit.blockId !== 'string' || !knowledge.observed.has(edit.blockId)) fail('请先使用 read_workspace 读取目标积木');
    }
    if (edit.action === 'append' || edit.action === 'replace' || edit.action === 'add_top') {
      if (!edit.block) fail('修改方案参数格式错误');
      created += check_new_block(edit.block, knowledge, 1);
    }
  }
  if (created > k_max_new_blocks) fail('展开后的积木过深或超过180个');
}

function serialise(workspace: Blockly.Workspace): string {
  return JSON.stringify(Blockly.serialization.workspaces.save(workspace));
}

function label_of(block: Blockly.Block): string {
  return Array.from(block.toString()).slice(0, k_label_chars).join('');
}

// What makes a block the same block: its type, own state and where it is connected.
function state_of(block: Blockly.Block): string {
  const own = Blockly.serialization.blocks.save(block, { addCoordinates: false, addInputBlocks: false, addNextBlocks: false });
  return JSON.stringify({
    own,
    parent: block.getParent()?.id ?? null,
    next: block.getNextBlock()?.id ?? null,
    inputs: block.inputList.map((input) => [input.name, input.connection?.targetBlock()?.id ?? null]),
  });
}

function snapshot(workspace: Blockly.Workspace): Map<string, { label: string; state: string }> {
  const blocks = new Map<string, { label: string; state: string }>();
  for (const block of workspace.getAllBlocks(false)) blocks.set(block.id, { label: label_of(block), state: state_of(block) });
  return blocks;
}

function target(workspace: Blockly.Workspace, id: string | undefined): Blockly.Block {
  const block = id === undefined ? null : workspace.getBlockById(id);
  if (!block) fail(`目标积木已不存在：${id}`);
  return block;
}

function last_in_chain(block: Blockly.Block): Blockly.Block {
  let last = block;
  for (let next = last.getNextBlock(); next; next = next.getNextBlock()) last = next;
  return last;
}

function create_block(workspace: Blockly.Workspace, json: BlockJson): Blockly.Block {
  let block: Blockly.Block;
  try {
    block = Blockly.serialization.blocks.append(json as Blockly.serialization.blocks.State, workspace);
  } catch (error) {
    fail(`新增积木无法创建：${error instanceof Error ? error.message : String(error)}`);
  }
  check_read_back(block, json);
  return block;
}

// Every field, input and next block must read back as given: a value the field refused is an error.
function check_read_back(block: Blockly.Block, json: BlockJson): void {
  if (block.type !== json.type) fail(`新增积木无法创建：${String(json.type)}`);
  for (const [name, value] of Object.entries(json.fields ?? {})) {
    const field = block.getField(name);
    if (!field) fail(`积木 ${block.type} 没有字段 ${name}`);
    if (value !== null && typeof value === 'object') continue;
    if (String(field.getValue()) !== String(value)) fail(`字段 ${name} 不接受值 ${JSON.stringify(value)}`);
  }
  for (const [name, input] of Object.entries(json.inputs ?? {})) {
    const connected = block.getInput(name)?.connection?.targetBlock();
    const wanted = input?.block ?? input?.shadow;
    if (wanted && !connected) fail(`积木 ${block.type} 的输入 ${name} 无法连接`);
    if (wanted && connected) check_read_back(connected, wanted);
  }
  if (json.next?.block) {
    const next = block.getNextBlock();
    if (!next) fail(`积木 ${block.type} 之后无法连接`);
    check_read_back(next, json.next.block);
  }
}

function connect_after(block: Blockly.Block, chain: Blockly.Block): void {
  const previous = chain.previousConnection;
  if (!block.nextConnection || !previous) fail(`积木 ${chain.type} 不能接在 ${block.type} 之后`);
  block.nextConnection.connect(previous);
}

function set_field(workspace: Blockly.Workspace, edit: Edit): void {
  const block = target(workspace, edit.blockId);
  const field = edit.field === undefined ? null : block.getField(edit.field);
  if (!field || !field.EDITABLE || field instanceof Blockly.FieldVariable) fail(`积木 ${block.type} 没有可编辑字段 ${edit.field}`);
  if (!['string', 'number', 'boolean'].includes(typeof edit.value)) fail(`字段 ${edit.field} 需要文字、数字或布尔值`);
  field.setValue(edit.value);
  if (String(field.getValue()) !== String(edit.value)) fail(`字段 ${edit.field} 不接受值 ${JSON.stringify(edit.value)}`);
}

function rename_variable(workspace: Blockly.Workspace, edit: Edit): void {
  const block = target(workspace, edit.blockId);
  const field = edit.field === undefined ? null : block.getField(edit.field);
  if (!(field instanceof Blockly.FieldVariable)) fail(`积木 ${block.type} 的 ${edit.field} 不是变量字段`);
  if (typeof edit.value !== 'string' || !k_variable_name.test(edit.value)) fail('请提供有效的工程变量名（支持中文，最多48字符）');
  const variable = field.getVariable();
  if (!variable || variable.getName() === edit.value) fail('新变量名必须与原名不同');
  if (workspace.getVariableMap().getVariable(edit.value)) fail(`变量 ${edit.value} 已存在，不能合并两个变量`);
  workspace.getVariableMap().renameVariable(variable, edit.value);
}

function append(workspace: Blockly.Workspace, edit: Edit): void {
  const anchor = target(workspace, edit.blockId);
  const chain = create_block(workspace, edit.block!);
  if (edit.input !== undefined) {
    const connection = anchor.getInput(edit.input)?.connection;
    if (!connection || connection.type !== Blockly.ConnectionType.NEXT_STATEMENT) fail(`积木 ${anchor.type} 没有语句输入 ${edit.input}`);
    const first = connection.targetBlock();
    if (first) connect_after(last_in_chain(first), chain);
    else if (chain.previousConnection) connection.connect(chain.previousConnection);
    else fail(`积木 ${chain.type} 不能放入语句输入`);
    return;
  }
  const successor = anchor.getNextBlock();
  successor?.unplug(false);
  connect_after(anchor, chain);
  if (successor) connect_after(last_in_chain(chain), successor);
}

function replace(workspace: Blockly.Workspace, edit: Edit): void {
  const old = target(workspace, edit.blockId);
  const chain = create_block(workspace, edit.block!);
  const successor = old.getNextBlock();
  successor?.unplug(false);
  const parent_connection = old.outputConnection?.targetConnection ?? old.previousConnection?.targetConnection ?? null;
  const position = old.getRelativeToSurfaceXY();
  old.unplug(false);
  if (parent_connection) {
    const own = parent_connection.type === Blockly.ConnectionType.INPUT_VALUE ? chain.outputConnection : chain.previousConnection;
    if (!own) fail(`积木 ${chain.type} 不能放在 ${old.type} 的位置`);
    parent_connection.connect(own);
  } else {
    chain.moveBy(position.x, position.y);
  }
  if (successor) connect_after(last_in_chain(chain), successor);
  old.dispose(false);
}

function add_top(workspace: Blockly.Workspace, edit: Edit): void {
  const type = edit.block?.type;
  if (typeof type === 'string' && k_unique_roots.includes(type) && workspace.getBlocksByType(type, false).length > 0) {
    fail(`工程只能有一个 ${type}`);
  }
  const lowest = Math.max(0, ...workspace.getTopBlocks(false).map((block) => block.getRelativeToSurfaceXY().y));
  const block = create_block(workspace, edit.block!);
  if (block.outputConnection) fail(`值积木 ${block.type} 不能单独放在顶层`);
  block.moveBy(36, Math.max(24, lowest + 160));
}

function apply_edit(workspace: Blockly.Workspace, edit: Edit): void {
  switch (edit.action) {
    case 'set_field':
      return set_field(workspace, edit);
    case 'rename_variable':
      return rename_variable(workspace, edit);
    case 'append':
      return append(workspace, edit);
    case 'replace':
      return replace(workspace, edit);
    case 'remove':
      return target(workspace, edit.blockId).dispose(true);
    case 'add_top':
      return add_top(workspace, edit);
    default:
      fail('修改方案参数格式错误');
  }
}

/**
 * Checks a plan against the serialised workspace on a scratch copy with events off and describes what
 * it changes. The user's workspace is never touched.
 */
export function build_proposal(before: string, plan: Plan, knowledge: StagingKnowledge): Proposal {
  check_plan_limits(plan);
  check_plan_targets(plan, knowledge);
  const scratch = new Blockly.Workspace();
  Blockly.Events.disable();
  try {
    Blockly.serialization.workspaces.load(JSON.parse(before) as Record<string, unknown>, scratch);
    const was = snapshot(scratch);
    for (const variable of plan.variables ?? []) {
      if (!scratch.getVariableMap().getVariable(variable.name)) scratch.getVariableMap().createVariable(variable.name, variable.type ?? '');
    }
    for (const edit of plan.edits) apply_edit(scratch, edit);
    const now = snapshot(scratch);
    const changes: Change[] = [];
    for (const [id, old] of was) {
      const current = now.get(id);
      if (!current) changes.push({ kind: 'removed', id, before: old.label, after: '' });
      else if (current.state !== old.state || current.label !== old.label) changes.push({ kind: 'changed', id, before: old.label, after: current.label });
    }
    for (const [id, current] of now) {
      if (!was.has(id)) changes.push({ kind: 'added', id, before: '', after: current.label });
    }
    if (changes.length === 0) fail('这个方案没有改变任何积木');
    const count = (kind: Change['kind']) => changes.filter((change) => change.kind === kind).length;
    return { proposal: plan, before, after: serialise(scratch), changes, added: count('added'), removed: count('removed'), changed: count('changed') };
  } finally {
    Blockly.Events.enable();
    scratch.dispose();
  }
}

/** A staged node of a flat graph: inputs and next name other nodes by key. */
export interface StagedNode {
  key: string;
  type: string;
  fields?: Record<string, unknown>;
  inputs?: Record<string, string>;
  next?: string;
  extraState?: unknown;
}

/** The nested block of a root node; cycles, missing keys, depth and size are refused. */
export function expand_node(nodes: ReadonlyMap<string, StagedNode>, root: string): BlockJson {
  let created = 0;
  const expand = (key: string, path: readonly string[]): BlockJson => {
    if (path.includes(key)) fail(`积木连接存在环：${key}`);
    const node = nodes.get(key);
    if (!node) fail(`找不到节点：${key}`);
    created += 1;
    if (path.length + 1 >= k_max_depth || created > k_max_new_blocks) fail('展开后的积木过深或超过180个');
    const inner = [...path, key];
    const block: BlockJson = { type: node.type };
    if (node.fields) block.fields = { ...node.fields };
    if (node.extraState !== undefined) block.extraState = node.extraState;
    const inputs = Object.entries(node.inputs ?? {});
    if (inputs.length > 0) block.inputs = Object.fromEntries(inputs.map(([name, child]) => [name, { block: expand(child, inner) }]));
    if (node.next !== undefined) block.next = { block: expand(node.next, inner) };
    return block;
  };
  return expand(root, []);
}

export const k_ai_workspace_edit = 'zarn_ai_workspace_edit';

function load_state(workspace: Blockly.Workspace, state: string): void {
  Blockly.Events.disable();
  try {
    Blockly.serialization.workspaces.load(JSON.parse(state) as Record<string, unknown>, workspace);
  } finally {
    Blockly.Events.enable();
  }
}

/** The one undoable step of an applied proposal: undo loads `before`, redo loads `after`. */
export class AiWorkspaceEdit extends Blockly.Events.Abstract {
  override type = k_ai_workspace_edit;
  override isBlank = false;

  constructor(
    workspace: Blockly.Workspace | undefined,
    readonly before = '',
    readonly after = '',
  ) {
    super();
    this.workspaceId = workspace?.id;
    this.recordUndo = true;
  }

  override run(forward: boolean): void {
    const workspace = this.getEventWorkspace_();
    load_state(workspace, forward ? this.after : this.before);
    const echo = new AiWorkspaceEdit(workspace, this.before, this.after);
    echo.recordUndo = false;
    Blockly.Events.fire(echo);
  }
}

let registered = false;
function register_edit_event(): void {
  if (registered) return;
  Blockly.registry.register(Blockly.registry.Type.EVENT, k_ai_workspace_edit, AiWorkspaceEdit, true);
  registered = true;
}

/**
 * Applies a proposal to the user's workspace as one undoable step; the workspace must still be the
 * one the proposal was made from. Returns the event, which the panel's undo compares with the top of
 * the undo stack.
 */
export function apply_proposal(workspace: Blockly.Workspace, proposal: Proposal): AiWorkspaceEdit {
  register_edit_event();
  if (serialise(workspace) !== proposal.before) fail('生成方案后工程已有变化，请重新生成，避免覆盖你的修改');
  try {
    load_state(workspace, proposal.after);
  } catch (error) {
    load_state(workspace, proposal.before);
    fail(`应用失败，已恢复原积木：${error instanceof Error ? error.message : String(error)}`);
  }
  const event = new AiWorkspaceEdit(workspace, proposal.before, proposal.after);
  workspace.fireChangeListener(event);
  return event;
}

// A saved state as an undo compares it. The source record follows the blocks: its generated code is
// rewritten after every change of them, so only handwritten source counts as a change of its own.
function edited_state(state: string): string {
  const { [k_source_state_key]: source, ...rest } = JSON.parse(state) as Record<string, unknown>;
  const record = source as SourceRecord | undefined;
  const handwritten = record && (record.mode === 'source' || record.code !== record.generatedBase || record.pendingGenerated !== undefined);
  return JSON.stringify({ ...rest, handwritten: handwritten ? record : null });
}

/** Undoes an applied proposal when the workspace is still its result and its step is the last one. */
export function undo_proposal(workspace: Blockly.Workspace, applied: AiWorkspaceEdit): boolean {
  const stack = workspace.getUndoStack();
  if (stack[stack.length - 1] !== applied || edited_state(serialise(workspace)) !== edited_state(applied.after)) return false;
  workspace.undo(false);
  return true;
}

/** The label (at most 120 characters) of every block of a serialised workspace, by id. */
export function block_labels(state: string): Map<string, string> {
  const scratch = new Blockly.Workspace();
  Blockly.Events.disable();
  try {
    Blockly.serialization.workspaces.load(JSON.parse(state) as Record<string, unknown>, scratch);
    return new Map(scratch.getAllBlocks(false).map((block) => [block.id, Array.from(block.toString()).slice(0, 120).join('')]));
  } finally {
    Blockly.Events.enable();
    scratch.dispose();
  }
}

/** The serialised workspace as proposals compare it. */
export function serialise_workspace(workspace: Blockly.Workspace): string {
  return serialise(workspace);
}
