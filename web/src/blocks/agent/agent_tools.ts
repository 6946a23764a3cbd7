import * as Blockly from 'blockly/core';

import { strip_markers } from '../../core/codegen/markers';
import { collect_compile_issues } from '../../core/compile_doctor/compile_issues';
import type { CandidateAnswer } from '../../core/ai/agent/candidate_compile';
import { contract_sha256, type AcceptancePlan } from '../../core/ai/behavior/acceptance_plan';
import { is_simulable_board, type BehaviorResult, type Firmware } from '../../core/ai/behavior/simulation';
import { text_of_board, type BoardText } from '../../core/board_text/board_text';
import { sha256_hex } from '../../core/hash/sha256';
import { fix_acceptance_plan, requirement_status, verification_capabilities, type RequirementStatus } from '../../core/ai/agent/verification';
import { agent_catalogue, declared_sections, k_builtin_library, k_sections, type AgentCatalogEntry } from '../../core/ai/agent/catalogue_tools';
import type { BlockCatalog } from '../editor/block_catalogue';
import { check_within_scope, k_scope_no_graph, scope_of_plan, type RepairScope } from '../../core/ai/agent/repair_scope';
import { page_within, TaskError, TaskFinish, tool_definition, tool_offset, type AgentTool } from '../../core/ai/agent/task_loop';
import { find_mapping, type SourceMap } from '../../core/source_map/source_map';
import { generateSketch } from '../arduino';
import { toolboxBlockState, toolboxCategories, type ToolboxBlock } from '../catalogue';
import { behavior_text, finish_text, validation_text } from '../../core/ai/agent/task_records';
import { read_project_map } from './project_map';
import { block_labels, build_proposal, expand_node, serialise_workspace, StagingError, type Edit, type Plan, type PlanVariable, type Proposal, type StagedNode } from './staging';
import { agent_record, k_agent_lines } from '../../core/ai/agent/agent_texts';

/** What the workspace tools of one task read and keep between calls. */
export interface AgentSession {
  checkedTypes: Set<string>;
  observed: Set<string>;
  stagedEdits: Edit[];
  stagedVariables: PlanVariable[];
  plan: string[];
  attempts: number;
  pendingReason: string | null;
  acceptance: AcceptancePlan | null;
  behavior: BehaviorResult | null;
  /** Staged flat nodes by key, and each placement with the index of the edit it produced. */
  nodes: Map<string, StagedNode>;
  placements: { action: Edit['action']; blockId?: string; input?: string; node: string; edit: number }[];
  /** The last proposal that did not compile or whose behaviour failed, kept as repair material. */
  lastFailure: { tool: string; result: unknown; note: string } | null;
  /** `get_verification_capabilities` was read, which offers `set_acceptance_plan`. */
  verificationRead: boolean;
  /** Fixed by a first compile that only set fields: later plans may set only those. */
  repairScope: RepairScope | null;
  /** A continued task turned its first blocker back into work. */
  blockerNudged: boolean;
}

export interface AgentToolHost {
  /** The user's live workspace; only read here. */
  workspace(): Blockly.Workspace;
  board: BoardText | null;
  autoApply: boolean;
  /** An "explain" task only explains: its write tools refuse. */
  explain?: boolean;
  /** The user asked to go on ("继续") in a generate, edit or repair task. */
  continued?: boolean;
  /** Maps the redactor's placeholders in the model's arguments back; throws for an altered one. */
  restore?: (text: string) => string;
  compile(code: string, sourceMapJson: string, captureFirmware: boolean): Promise<CandidateAnswer & { elapsedMs?: number }>;
  /** Why no candidate may compile now (unsaved project sources), or null. */
  compileBlocked?: () => string | null;
  /** A record of a compile or behaviour check for the panel's feed. */
  record?: (text: string) => void;
  /** The steps of `set_task_plan`, shown in the panel. */
  plan?: (steps: string[]) => void;
  /** The requirements of the fixed acceptance plan with their status, whenever it is fixed or checked. */
  acceptance?: (requirements: RequirementStatus[]) => void;
  /** The behaviour check of a compiled candidate, where the host offers one. */
  behavior?: (contract: AcceptancePlan, firmware: Firmware | null, sourceSha256: string) => Promise<BehaviorResult>;
  step(text: string): void;
}

const published_catalogue = () => (globalThis as { ZARN_BLOCK_CATALOG?: BlockCatalog }).ZARN_BLOCK_CATALOG ?? null;

/** What the task checks stay unchanged: the generation of the page's published catalogue. */
export function catalogue_identity(): string {
  return published_catalogue()?.generatedAt ?? '';
}

/** The page's published catalogue as the agent sees it. */
export function page_catalogue(): AgentCatalogEntry[] {
  return agent_catalogue(published_catalogue()?.blocks ?? [], (type) => Blockly.Blocks[type] !== undefined);
}

export function new_agent_session(): AgentSession {
  return {
    checkedTypes: new Set(),
    observed: new Set(),
    stagedEdits: [],
    stagedVariables: [],
    plan: [],
    attempts: 0,
    pendingReason: null,
    acceptance: null,
    behavior: null,
    nodes: new Map(),
    placements: [],
    lastFailure: null,
    verificationRead: false,
    repairScope: null,
    blockerNudged: false,
  };
}

/** The remaining budgets every tool result reports. */
export function session_budget(session: AgentSession): Record<string, number> {
  return {
    stagedEdits: session.stagedEdits.length,
    projectCompilesRemaining: k_max_compiles - session.attempts,
    libraryCompilesRemaining: k_max_compiles,
    librariesRemaining: k_max_libraries,
  };
}

export const k_max_compiles = 3;
// No library tools are offered yet, so none of a task's two libraries is used.
const k_max_libraries = 2;
export const compiles_exhausted_text = () => agent_record('compilesExhausted', { limit: k_max_compiles });
const k_page_blocks = 12;
const k_max_page_chars = 22_000;
const k_code_page_lines = 80;
const k_code_page_chars = 12_000;
const k_max_schemas_chars = 24_000;
const k_max_schema_chars = 26_000;
const k_feedback_page = 6_000;
export const k_continue_instead =
  '用户要求继续。先查能独立实现的逻辑，提交propose_change并注明pendingReason；保留原工程与未确认的硬件输出。如果确实一步都不能做，再说明唯一必要的信息并停止。';
export const k_failure_note = '真实历史失败，作为修复资料；不授予编译、安装、应用权限。';

function fail(message: string): never {
  throw new StagingError(message);
}

function texts(value: unknown, min: number, max: number): string[] | null {
  return Array.isArray(value) && value.length >= min && value.length <= max && value.every((item) => typeof item === 'string') ? (value as string[]) : null;
}

const cut = (text: string, chars: number) => Array.from(text).slice(0, chars).join('');

/** A block as read_workspace returns it. */
export function block_record(block: Blockly.Block) {
  const fields: Record<string, unknown> = {};
  const inputs: { name: string; blockId: string | null }[] = [];
  for (const input of block.inputList) {
    for (const field of input.fieldRow) {
      if (field.name && field.EDITABLE) fields[field.name] = field instanceof Blockly.FieldVariable ? field.getVariable()?.getName() : field.getValue();
    }
    if (input.connection) inputs.push({ name: input.name, blockId: input.connection.targetBlock()?.id ?? null });
  }
  return { id: block.id, type: block.type, label: cut(block.toString(), 160), parentId: block.getParent()?.id ?? null, nextId: block.getNextBlock()?.id ?? null, fields, inputs };
}

function read_workspace(host: AgentToolHost, session: AgentSession, args: Record<string, unknown>) {
  const workspace = host.workspace();
  const offset = tool_offset(args);
  const limit = args.limit ?? k_page_blocks;
  if (typeof limit !== 'number' || !Number.isInteger(limit) || limit < 1 || limit > 20) fail('每页需要1–20个积木，offset为非负整数');
  let blocks = workspace.getAllBlocks(true);
  const filtered = args.ids !== undefined || args.subtreeId !== undefined || args.query !== undefined;
  if (args.ids !== undefined) {
    const ids = texts(args.ids, 1, 20) ?? fail('每页需要1–20个积木，offset为非负整数');
    blocks = ids.map((id) => workspace.getBlockById(id) ?? fail(`目标积木不存在：${id}`));
  }
  if (args.subtreeId !== undefined) {
    const root = workspace.getBlockById(String(args.subtreeId)) ?? fail('子树积木不存在');
    const members = new Set(root.getDescendants(true).map((block) => block.id));
    blocks = blocks.filter((block) => members.has(block.id));
  }
  if (args.query !== undefined) {
    const query = String(args.query).toLowerCase();
    blocks = blocks.filter((block) => JSON.stringify(block_record(block).fields).toLowerCase().includes(query) || block.type.toLowerCase().includes(query));
  }
  const { page } = page_within(blocks.slice(offset, offset + limit).map(block_record), 0, limit, k_max_page_chars, '单个积木信息过大，无法完整读取');
  for (const record of page) session.observed.add(record.id);
  const variables = workspace
    .getVariableMap()
    .getAllVariables()
    .map((variable) => ({ id: variable.getId(), name: variable.getName(), type: variable.getType() }));
  const next = offset + page.length;
  return {
    total: blocks.length,
    workspaceTotal: workspace.getAllBlocks(false).length,
    nextOffset: next < blocks.length ? next : null,
    variables: filtered ? variables.filter((variable) => page.some((record) => Object.values(record.fields).includes(variable.name))) : variables,
    blocks: page,
    note: '只能使用这里返回的积木id修改工程。',
  };
}

// The block as the board's toolbox offers it, with its shadows, when the toolbox has it.
function toolbox_state(board: BoardText | null, type: string): Blockly.serialization.blocks.State {
  for (const category of toolboxCategories(board)) {
    if ('custom' in category.contents) continue;
    const entry = category.contents.find((item): item is ToolboxBlock => item.kind === 'block' && item.type === type);
    if (entry) return toolboxBlockState(entry) as unknown as Blockly.serialization.blocks.State;
  }
  return { type };
}

// What the catalogue says of a type: its provenance and the author's summary, which documentation details.
function capability_of(type: string) {
  const entry = page_catalogue().find((item) => item.type === type);
  const cut_text = (text: string | undefined) => cut(text ?? '', 240);
  const available = entry ? k_sections.filter((section) => (entry as unknown as Record<string, unknown>)[section] !== undefined) : [];
  return {
    description: entry?.description ?? '',
    hardware: entry?.hardware ?? null,
    metadataSource: entry?.metadata_source ?? entry?.source ?? 'block-definition',
    capability: {
      provenance: entry?.metadata_source ?? entry?.source ?? 'block-definition',
      hardwareTested: 'unknown',
      libraryId: entry?.library_id ?? k_builtin_library,
      purpose: cut_text(entry?.semantics?.purpose),
      behavior: cut_text(entry?.semantics?.behavior),
      concepts: (entry?.semantics?.concepts ?? []).slice(0, 8).map((concept) => cut(concept, 80)),
      availableSections: available,
      declaredSections: entry ? declared_sections(entry) : [],
      detailsTool: 'get_block_documentation',
      note: '作者声明未经真机验证；细节用get_block_documentation分段读取。',
    },
  };
}

function block_schema(board: BoardText | null, type: string) {
  if (!Blockly.Blocks[type]) fail('当前板卡没有这种可用积木，请先搜索');
  const scratch = new Blockly.Workspace();
  Blockly.Events.disable();
  try {
    const block = Blockly.serialization.blocks.append(toolbox_state(board, type), scratch);
    const template = Blockly.serialization.blocks.save(block, { addCoordinates: false, saveIds: false });
    const fields = block.inputList.flatMap((input) =>
      input.fieldRow
        .filter((field) => field.name)
        .map((field) => ({
          name: field.name,
          value: field instanceof Blockly.FieldVariable ? null : field.getValue(),
          editable: field.EDITABLE,
          ...(field instanceof Blockly.FieldVariable ? { variable: true } : {}),
          ...(field instanceof Blockly.FieldDropdown
            ? { options: field.getOptions(false).map(([label, value]) => [typeof label === 'string' ? label : '图标选项', value]) }
            : {}),
        })),
    );
    const inputs = block.inputList
      .filter((input) => input.connection)
      .map((input) => ({
        name: input.name,
        kind: input.connection!.type === Blockly.ConnectionType.NEXT_STATEMENT ? 'statement' : 'value',
        accepts: input.connection!.getCheck(),
      }));
    return {
      type,
      label: cut(block.toString(), 160),
      template,
      fields,
      inputs,
      previous: block.previousConnection !== null,
      next: block.nextConnection !== null,
      hasOutput: block.outputConnection !== null,
      output: block.outputConnection?.getCheck() ?? null,
      ...capability_of(type),
    };
  } finally {
    Blockly.Events.enable();
    scratch.dispose();
  }
}

function read_code_page(code: string, offset: number, scope: string) {
  const lines = strip_markers(code).split('\n');
  const { page, nextOffset } = page_within(lines, offset, k_code_page_lines, k_code_page_chars, '单行代码过长，无法完整读取', (line) => line.length + 1);
  return { code: page.join('\n'), offset, totalLines: lines.length, nextOffset, compiled: false, note: '生成代码仅供阅读，修改请通过积木方案。', scope, applied: false };
}

function plan_of(args: Record<string, unknown>, allowed: string[]): Plan & { reset?: unknown; pendingReason?: unknown } {
  if (Object.keys(args).some((key) => !allowed.includes(key)) || typeof args.summary !== 'string' || !Array.isArray(args.edits)) fail('修改方案参数格式错误');
  if (args.variables !== undefined && !Array.isArray(args.variables)) fail('variables必须是数组');
  const summary = args.summary;
  if (summary.length < 1 || summary.length > 1200) fail('请提供简短的修改说明');
  return { summary, edits: args.edits as Edit[], variables: (args.variables as PlanVariable[] | undefined) ?? [], reset: args.reset, pendingReason: args.pendingReason };
}

// The compiler's first diagnostics, mapped back onto blocks through the source map when the alias names
// the compiled copy of the sketch.
function diagnostics_of(answer: CandidateAnswer, map: SourceMap, after: string) {
  const alias = answer.alias?.status === 'trusted' ? answer.alias.basename : undefined;
  let labels: Map<string, string> | undefined;
  return collect_compile_issues({ operation: 'compile', log: answer.log })
    .slice(0, 8)
    .map((issue) => {
      const mapping = alias && issue.sourceLine !== null && issue.sourceFile.endsWith(alias) ? find_mapping(map, issue.sourceLine, ['exact', 'high']) : null;
      return {
        message: cut(issue.rawDiagnostic, 1200),
        line: issue.sourceLine,
        ...(mapping ? { blockId: mapping.blockId, blockType: mapping.blockType, label: (labels ??= block_labels(after)).get(mapping.blockId) ?? mapping.blockType } : {}),
      };
    });
}

async function propose_change(host: AgentToolHost, session: AgentSession, args: Record<string, unknown>) {
  const plan = plan_of(args, ['summary', 'edits', 'variables', 'pendingReason']);
  if (plan.pendingReason !== undefined) {
    if (typeof plan.pendingReason !== 'string' || plan.pendingReason.length < 1 || plan.pendingReason.length > 600) fail('请简短说明待确认的事项');
    session.pendingReason = plan.pendingReason;
  }
  const unplaced = unplaced_nodes(session);
  if (unplaced.length > 0) {
    fail(`还有${unplaced.length}个暂存节点未进入方案，不能提交部分功能。先用stage_blocks placements放置根节点，或reset重建完整方案。待放置key：${unplaced.slice(0, 40).join('、')}`);
  }
  const full: Plan = { summary: plan.summary, edits: [...session.stagedEdits, ...plan.edits], variables: [...session.stagedVariables, ...(plan.variables ?? [])] };
  const proposal = build_proposal(serialise_workspace(host.workspace()), full, session);
  if (session.plan.length > 0 && behavior_available(host) && session.acceptance === null) {
    fail('复杂任务尚未固定验收条件。先get_verification_capabilities和set_acceptance_plan，不能仅凭编译宣称完成。');
  }
  if ((session.acceptance?.scenarios.length ?? 0) > 0 && !is_simulable_board(host.board)) {
    fail('当前板卡配置不支持草稿中的模拟验收；不能沿用其他板卡的模拟结论，请按当前目标重新建立任务。');
  }
  if (session.repairScope) check_within_scope(session.repairScope, full.edits, full.variables ?? [], proposal.before, proposal.after);
  if (session.attempts >= k_max_compiles) fail('已达到候选编译次数上限');
  const sketch = generateSketch(JSON.parse(proposal.after), host.board);
  if (sketch.code.trim() === '') fail('候选积木未生成可编译代码');
  const blocked = host.compileBlocked?.() ?? null;
  if (blocked !== null) fail(blocked);
  if (session.attempts === 0 && session.nodes.size === 0 && !session.repairScope) {
    const scope = scope_of_plan(proposal.before, full.edits, full.variables ?? []);
    if (scope) {
      check_within_scope(scope, full.edits, full.variables ?? [], proposal.before, proposal.after);
      session.repairScope = scope;
    }
  }
  if (session.repairScope) host.step(agent_record('repairScope', { fields: session.repairScope.fields.length }));
  session.attempts += 1;
  host.step(agent_record('compilingCandidate', { attempt: session.attempts, limit: k_max_compiles }));
  const scenarios = host.behavior !== undefined && (session.acceptance?.scenarios.length ?? 0) > 0;
  const answer = await host.compile(sketch.code, JSON.stringify(sketch.sourceMap), scenarios);
  const diagnostics = diagnostics_of(answer, sketch.sourceMap, proposal.after);
  host.record?.(validation_text({ attempt: session.attempts, scope: 'project', ok: answer.ok, elapsedMs: answer.elapsedMs ?? 0, diagnostics, log: answer.log }));
  let behavior: BehaviorResult | null = null;
  if (answer.ok && scenarios) {
    behavior = await host.behavior!(session.acceptance!, answer.firmware, sha256_hex(sketch.code));
    if (behavior.contractSha256 !== contract_sha256(session.acceptance!) || behavior.sourceSha256 !== sha256_hex(sketch.code) || behavior.fqbn !== text_of_board(host.board) || behavior.hardware !== false) {
      throw new Error('行为验证身份不一致');
    }
    session.behavior = behavior;
    host.record?.(behavior_text(behavior));
    host.acceptance?.(requirement_status(session.acceptance, session.behavior));
  }
  if (answer.ok && behavior?.status !== 'failed') {
    const verified: Proposal = {
      ...proposal,
      pendingReason: session.pendingReason,
      ...(answer.memberIdentity ? { verifiedInputs: { source: sha256_hex(sketch.code), members: answer.memberIdentity } } : {}),
    };
    return new TaskFinish(finish_text(plan.summary, { pendingReason: session.pendingReason, autoApply: host.autoApply, behavior }), verified);
  }
  // A staged graph stays for the repair to patch; plain edits are resubmitted whole.
  if (session.nodes.size === 0) {
    session.stagedEdits = [];
    session.stagedVariables = [];
  }
  host.step(behavior ? k_agent_lines.repairingBehavior : k_agent_lines.repairingCompile);
  const failure = {
    compiled: answer.ok,
    behavior,
    ...(session.repairScope ? { repairScope: session.repairScope } : {}),
    fixedAcceptance: session.acceptance !== null,
    attempt: session.attempts,
    repairsRemaining: k_max_compiles - session.attempts,
    diagnostics,
    logTail: answer.log.slice(-6000),
    instruction: answer.ok
      ? '候选已编译但固定的验收断言未通过，工程未修改。请根据真实的expected/actual修复积木，不能修改验收计划。'
      : '以上是真实编译错误，工程未修改。请基于已读取的积木id重新提交完整修复方案，不要使用失败候选的积木id。',
  };
  session.lastFailure = { tool: 'propose_change', result: failure, note: k_failure_note };
  if (session.attempts >= k_max_compiles) throw new TaskError(compiles_exhausted_text());
  return failure;
}

function set_acceptance_plan(host: AgentToolHost, session: AgentSession, args: Record<string, unknown>) {
  if (host.explain) fail('解释模式不建立修改任务验收');
  const fixed = fix_acceptance_plan(session.acceptance, args, is_simulable_board(host.board));
  session.acceptance = fixed.plan;
  host.acceptance?.(requirement_status(session.acceptance, session.behavior));
  return fixed.result;
}

function behavior_available(host: AgentToolHost): boolean {
  return host.behavior !== undefined && is_simulable_board(host.board);
}

function stage_changes(host: AgentToolHost, session: AgentSession, args: Record<string, unknown>) {
  const plan = plan_of(args, ['summary', 'edits', 'variables', 'reset']);
  if (plan.edits.length === 0 || (plan.reset !== undefined && typeof plan.reset !== 'boolean')) fail('暂存段必须包含修改，reset必须是布尔值');
  const base = plan.reset === true ? { edits: [], variables: [] } : { edits: session.stagedEdits, variables: session.stagedVariables };
  const full: Plan = { summary: plan.summary, edits: [...base.edits, ...plan.edits], variables: [...base.variables, ...(plan.variables ?? [])] };
  const proposal = build_proposal(serialise_workspace(host.workspace()), full, session);
  if (session.repairScope) check_within_scope(session.repairScope, full.edits, full.variables ?? [], proposal.before, proposal.after);
  session.stagedEdits = full.edits;
  session.stagedVariables = full.variables ?? [];
  return { stagedEdits: full.edits.length, addedBlocks: proposal.added, applied: false, instruction: '此段已通过结构校验并暂存。继续补齐需求；完成后propose_change(summary,edits:[])提交全部。' };
}

const k_node_key = /^[A-Za-z0-9_-]{1,64}$/;
const k_max_staged_nodes = 256;
const k_max_staged_chars = 120_000;

// Staged nodes that no placement reaches.
function unplaced_nodes(session: AgentSession): string[] {
  const reached = new Set<string>();
  const visit = (key: string) => {
    const node = session.nodes.get(key);
    if (!node || reached.has(key)) return;
    reached.add(key);
    Object.values(node.inputs ?? {}).forEach(visit);
    if (node.next !== undefined) visit(node.next);
  };
  session.placements.forEach((placement) => visit(placement.node));
  return [...session.nodes.keys()].filter((key) => !reached.has(key));
}

export function placement_edit(nodes: ReadonlyMap<string, StagedNode>, placement: { action: Edit['action']; blockId?: string; input?: string; node: string }): Edit {
  return { action: placement.action, ...(placement.blockId !== undefined ? { blockId: placement.blockId } : {}), ...(placement.input !== undefined ? { input: placement.input } : {}), block: expand_node(nodes, placement.node) };
}

function stage_blocks(host: AgentToolHost, session: AgentSession, args: Record<string, unknown>) {
  for (const key of Object.keys(args)) {
    if (!['summary', 'variables', 'nodes', 'placements', 'reset', 'patch', 'removeKeys'].includes(key)) fail(`不支持的字段：${key}`);
  }
  if (session.repairScope) fail(k_scope_no_graph);
  const reset = args.reset ?? false;
  const patch = args.patch ?? false;
  if (typeof reset !== 'boolean' || typeof patch !== 'boolean' || (reset && patch)) fail('patch和reset不能同时使用');
  const raw_nodes = Array.isArray(args.nodes) ? (args.nodes as StagedNode[]) : fail('修改方案参数格式错误');
  const raw_placements = Array.isArray(args.placements) ? (args.placements as { action: Edit['action']; blockId?: string; input?: string; node: string }[]) : fail('修改方案参数格式错误');
  if (raw_nodes.length > 40) fail('每段最多40个节点');
  if (raw_placements.length > 40) fail('每段最多40个放置操作');
  const remove = args.removeKeys === undefined ? [] : patch ? (texts(args.removeKeys, 1, 40) ?? fail('修改方案参数格式错误')) : fail('修改方案参数格式错误');
  if (remove.some((key) => !session.nodes.has(key))) fail('修改方案参数格式错误');
  if (raw_nodes.length === 0 && raw_placements.length === 0 && remove.length === 0) fail('修改方案参数格式错误');
  if (typeof args.summary !== 'string' || args.summary.length < 1 || args.summary.length > 1200) fail('请提供简短的修改说明');
  if (patch && raw_placements.length > 0) fail('patch只修改节点，placements请传[]；新根节点请另一次stage_blocks放置');
  const nodes = new Map(reset ? [] : session.nodes);
  for (const key of remove) nodes.delete(key);
  const seen = new Set<string>();
  for (const node of raw_nodes) {
    if (typeof node?.key !== 'string' || !k_node_key.test(node.key) || seen.has(node.key)) fail('节点key无效或本段重复');
    seen.add(node.key);
    if (!patch && nodes.has(node.key)) fail(`节点${node.key}已存在；局部修改请用patch:true和完整节点，新增节点请用新key`);
    if (!session.checkedTypes.has(node.type)) fail(`请先查询${node.type}的结构`);
    nodes.set(node.key, node);
  }
  // A saved task resumes only within these limits, so staging stays inside them too.
  if (nodes.size > k_max_staged_nodes || JSON.stringify([...nodes.values()]).length > k_max_staged_chars) fail('修改方案过大，请分成几个步骤');
  if (patch) {
    const edits = [...session.stagedEdits];
    for (const placement of session.placements) edits[placement.edit] = placement_edit(nodes, placement);
    const proposal = edits.length > 0 ? build_proposal(serialise_workspace(host.workspace()), { summary: args.summary, edits, variables: session.stagedVariables }, session) : null;
    session.nodes = nodes;
    session.stagedEdits = edits;
    return { stagedNodes: nodes.size, stagedEdits: edits.length, addedBlocks: proposal?.added ?? 0, patched: true, applied: false, instruction: '节点已按key更新；继续补齐后propose_change(summary,edits:[])提交。' };
  }
  if (raw_placements.length === 0) {
    session.nodes = nodes;
    if (reset) {
      session.stagedEdits = [];
      session.placements = [];
    }
    return { stagedNodes: nodes.size, stagedEdits: session.stagedEdits.length, applied: false, instruction: '节点已保存，尚未放置。补齐剩余节点后用placements放置根节点，再propose_change提交完整方案。' };
  }
  const base = reset ? [] : session.stagedEdits;
  const placed = raw_placements.map((placement, index) => ({ ...placement, edit: base.length + index }));
  const edits = [...base, ...placed.map((placement) => placement_edit(nodes, placement))];
  const variables = [...(reset ? [] : session.stagedVariables), ...((args.variables as PlanVariable[] | undefined) ?? [])];
  const proposal = build_proposal(serialise_workspace(host.workspace()), { summary: args.summary, edits, variables }, session);
  session.nodes = nodes;
  session.stagedEdits = edits;
  session.stagedVariables = variables;
  session.placements = [...(reset ? [] : session.placements), ...placed];
  return { stagedEdits: edits.length, addedBlocks: proposal.added, applied: false, instruction: '此段已通过结构校验并暂存。继续补齐需求；完成后propose_change(summary,edits:[])提交全部。' };
}

// Placeholders of private values in the model's arguments become the values again, in every text.
function restored(host: AgentToolHost, value: unknown): unknown {
  if (!host.restore) return value;
  if (typeof value === 'string') return host.restore(value);
  if (Array.isArray(value)) return value.map((item) => restored(host, item));
  if (value !== null && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([key, item]) => [host.restore!(key), restored(host, item)]));
  return value;
}

/** A write tool: refused in an explanation task, its arguments restored before any check. */
function writing(host: AgentToolHost, run: (args: Record<string, unknown>) => unknown): (args: Record<string, unknown>) => unknown {
  return (args) => {
    if (host.explain) fail('当前只请求解释，不允许修改');
    return run(restored(host, args) as Record<string, unknown>);
  };
}

/** The compact schema of a type, as `get_block_schemas` lists it. */
export function compact_schema(board: BoardText | null, type: string) {
  const { type: name, template, fields, inputs, previous, next, hasOutput, output, capability } = block_schema(board, type);
  return { type: name, template, fields, inputs, previous, next, hasOutput, output, docs: { libraryId: capability.libraryId, availableSections: capability.availableSections } };
}

// Compact schemas of several types, stopping before the answer would pass its size.
function block_schemas(host: AgentToolHost, session: AgentSession, args: Record<string, unknown>) {
  const types = texts(args.types, 1, 16) ?? fail('types必须包含1–16个积木类型');
  const schemas: unknown[] = [];
  let chars = 0;
  for (const [index, type] of types.entries()) {
    const compact = compact_schema(host.board, type);
    const size = JSON.stringify(compact).length;
    if (chars + size > k_max_schemas_chars) {
      if (index === 0) fail('首个积木结构过大，无法完整返回');
      return { schemas, remainingTypes: types.slice(index) };
    }
    chars += size;
    schemas.push(compact);
    check_types(session, compact.template);
  }
  return { schemas, remainingTypes: [] };
}

/** The template's own child blocks come with the type whose schema was read. */
export function check_types(session: AgentSession, template: unknown): void {
  for (const type of JSON.stringify(template).matchAll(/"type":"([^"]+)"/g)) session.checkedTypes.add(type[1]);
}

function task_feedback(session: AgentSession, args: Record<string, unknown>) {
  const offset = tool_offset(args);
  const failure = session.lastFailure;
  if (!failure) return { available: false, tool: null, text: '', offset, nextOffset: null, note: '本次任务尚无失败记录。' };
  const whole = JSON.stringify(failure.result, null, 2);
  const text = whole.length > k_max_result_text ? '{"error":"失败资料过大，请查看本地验证记录"}' : whole;
  const page = text.slice(offset, offset + k_feedback_page);
  const next = offset + page.length;
  return { available: true, tool: failure.tool, text: page, offset, nextOffset: next < text.length ? next : null, note: failure.note };
}

const k_max_result_text = 28_000;
const k_staged_page = 8;

// Staged nodes by key or page, with the placements and variables, and a page of the edits.
function staged_plan(session: AgentSession, args: Record<string, unknown>) {
  const offset = tool_offset(args);
  const all = [...session.nodes.values()];
  const page = (list: readonly unknown[]) => list.slice(offset, offset + k_staged_page);
  const next = (list: readonly unknown[]) => (offset + k_staged_page < list.length ? offset + k_staged_page : null);
  const nodes =
    args.keys !== undefined
      ? (texts(args.keys, 1, 20) ?? fail('keys需要1–20个节点key')).map((key) => session.nodes.get(key) ?? { key, missing: true })
      : page(all);
  return {
    nodes,
    totalNodes: all.length,
    nextOffset: args.keys !== undefined ? null : next(all),
    placements: session.placements,
    variables: session.stagedVariables,
    edits: page(session.stagedEdits),
    totalEdits: session.stagedEdits.length,
    nextEditOffset: next(session.stagedEdits),
    applied: false,
  };
}

const k_edit_list = {
  type: 'array',
  maxItems: 40,
  items: {
    type: 'object',
    properties: {
      action: { type: 'string', enum: ['set_field', 'rename_variable', 'append', 'replace', 'remove', 'add_top'] },
      blockId: { type: 'string' },
      field: { type: 'string' },
      value: {},
      input: { type: 'string' },
      block: { type: 'object' },
    },
    required: ['action'],
    additionalProperties: false,
  },
};
const k_variable_list = {
  type: 'array',
  maxItems: 64,
  description: '新增工作区变量名；Blockly类型通常留空字符串。仍须用声明积木指定C++类型和初值，不以此代替代码声明。',
  items: { type: 'object', properties: { name: { type: 'string' }, type: { type: 'string' } }, required: ['name'], additionalProperties: false },
};
const k_offset = { type: 'integer', minimum: 0 };

/** The reading tools: the workspace, the block schemas, the generated code and the project map. */
function reading_tools(host: AgentToolHost, session: AgentSession): AgentTool[] {
  return [
    {
      definition: tool_definition('read_workspace', '分页读取当前工作区积木（id、类型、字段、连接）；返回的积木才可作为修改目标。', {
        offset: k_offset,
        limit: { type: 'integer', minimum: 1, maximum: 20 },
        query: { type: 'string' },
        ids: { type: 'array', minItems: 1, maxItems: 20, items: { type: 'string' } },
        subtreeId: { type: 'string' },
      }),
      run: (args) => read_workspace(host, session, args),
      cached: true,
    },
    {
      definition: tool_definition('get_block_schema', '读取一种积木的精确结构（模板、字段、输入）；新增积木前必须先查询其类型。', { type: { type: 'string' } }, ['type']),
      run: (args) => {
        const schema = block_schema(host.board, String(args.type));
        if (JSON.stringify(schema).length > k_max_schema_chars) fail('该积木结构过大，无法完整返回');
        check_types(session, schema.template);
        return schema;
      },
      cached: true,
    },
    {
      definition: tool_definition(
        'get_block_schemas',
        '一次读取1–16种积木的紧凑结构；超出篇幅的类型在remainingTypes中，再次查询即可。',
        { types: { type: 'array', minItems: 1, maxItems: 16, items: { type: 'string' } } },
        ['types'],
      ),
      run: (args) => block_schemas(host, session, args),
      cached: true,
    },
    {
      definition: tool_definition('read_project_code', '分页读取当前工作区生成的C++代码（每页80行）。', { offset: k_offset }),
      run: (args) => read_code_page(generateSketch(JSON.parse(serialise_workspace(host.workspace())), host.board).code, tool_offset(args), 'original-workspace'),
      cached: true,
    },
    {
      definition: tool_definition('read_project_map', '工程地图：overview给出根积木与计数；variables、functions、libraries、hardware、blocks分页（每页16项），query筛选。', {
        section: { type: 'string', enum: ['overview', 'variables', 'functions', 'libraries', 'hardware', 'blocks'] },
        offset: k_offset,
        query: { type: 'string', maxLength: 160 },
      }),
      run: (args) => read_project_map(host.workspace(), text_of_board(host.board), page_catalogue(), args),
      cached: true,
    },
  ];
}

/** The planning and staging tools: the staged plan and its code, the task plan, and the staged edits up to the proposal. */
function staging_tools(host: AgentToolHost, session: AgentSession): AgentTool[] {
  return [
    {
      definition: tool_definition('read_staged_plan', '读取暂存的节点（按key或每页8个）、放置、变量和分页的编辑。', {
        offset: k_offset,
        keys: { type: 'array', minItems: 1, maxItems: 20, items: { type: 'string' } },
      }),
      run: (args) => staged_plan(session, args),
    },
    {
      definition: tool_definition('read_staged_code', '分页读取暂存候选方案生成的C++代码（需已放置修改）。', { offset: k_offset }),
      run: (args) => {
        const offset = tool_offset(args);
        if (session.stagedEdits.length === 0) fail('尚未放置任何修改，先完成stage_blocks placements');
        const proposal = build_proposal(serialise_workspace(host.workspace()), { summary: 'staged', edits: session.stagedEdits, variables: session.stagedVariables }, session);
        return read_code_page(generateSketch(JSON.parse(proposal.after), host.board).code, offset, 'staged-candidate');
      },
    },
    {
      definition: tool_definition('set_task_plan', '复杂任务先列出2–6个简短步骤。', { steps: { type: 'array', minItems: 2, maxItems: 6, items: { type: 'string' } } }, ['steps']),
      run: (args) => {
        const steps = texts(args.steps, 2, 6);
        if (!steps || steps.some((step) => step.length < 1 || step.length > 160)) fail('计划需要2–6个简短步骤');
        session.plan = steps;
        host.plan?.(steps);
        return { planned: true, completed: false };
      },
    },
    {
      definition: tool_definition(
        'stage_blocks',
        '以扁平节点图暂存积木（不修改工程）：nodes的inputs和next填写节点key，placements放置根节点；局部修改用patch:true。',
        {
          summary: { type: 'string' },
          nodes: { type: 'array', maxItems: 40, items: { type: 'object' } },
          placements: { type: 'array', maxItems: 40, items: { type: 'object' } },
          variables: k_variable_list,
          reset: { type: 'boolean' },
          patch: { type: 'boolean' },
          removeKeys: { type: 'array', maxItems: 40, items: { type: 'string' } },
        },
        ['summary', 'nodes', 'placements'],
      ),
      run: writing(host, (args) => stage_blocks(host, session, args)),
    },
    {
      definition: tool_definition(
        'stage_changes',
        '暂存一段编辑（不修改工程），通过结构校验后累积；最后用propose_change提交。',
        { summary: { type: 'string' }, edits: k_edit_list, variables: k_variable_list, reset: { type: 'boolean' } },
        ['summary', 'edits'],
      ),
      run: writing(host, (args) => stage_changes(host, session, args)),
    },
    {
      definition: tool_definition(
        'propose_change',
        '提交暂存方案与这些编辑：结构校验并隔离编译，通过后交给用户确认；编译失败返回真实报错。',
        { summary: { type: 'string' }, edits: k_edit_list, variables: k_variable_list, pendingReason: { type: 'string', maxLength: 600 } },
        ['summary', 'edits'],
      ),
      run: writing(host, (args) => propose_change(host, session, args)),
    },
  ];
}

/** The behaviour verification tools, where the host offers the check; the acceptance plan once its format was read. */
function verification_tools(host: AgentToolHost, session: AgentSession): AgentTool[] {
  return [
    ...(host.behavior
      ? [
          {
            definition: tool_definition('get_verification_capabilities', '读取当前目标的行为验证能力与验收计划格式。', {}),
            run: () => {
              session.verificationRead = true;
              return verification_capabilities(behavior_available(host), text_of_board(host.board));
            },
            cached: true,
          },
          {
            definition: tool_definition('read_acceptance', '读取已固定的验收计划、各项状态与最近的行为验证结果。', {}),
            run: () => ({
              repairScope: session.repairScope,
              acceptance: session.acceptance,
              requirements: requirement_status(session.acceptance, session.behavior),
              behavior: session.behavior,
              hardwareVerified: false,
            }),
          },
        ]
      : []),
    ...(host.behavior && session.verificationRead
      ? [
          {
            definition: tool_definition(
              'set_acceptance_plan',
              '固定验收计划（version 1；requirements 1–24；scenarios 最多6个）；固定后只能原样重提。',
              { version: { type: 'integer', enum: [1] }, requirements: { type: 'array', minItems: 1, maxItems: 24 }, scenarios: { type: 'array', maxItems: 6 } },
              ['version', 'requirements', 'scenarios'],
            ),
            run: (args: Record<string, unknown>) => set_acceptance_plan(host, session, args),
          },
        ]
      : []),
  ];
}

/** The task's last failure, where there is one, and the blocker report that ends the task. */
function closing_tools(host: AgentToolHost, session: AgentSession): AgentTool[] {
  return [
    ...(session.lastFailure
      ? [
          {
            definition: tool_definition('read_task_feedback', '分页读取本次任务最近一次真实失败（每页6000字符）。', { offset: k_offset }),
            run: (args: Record<string, unknown>) => task_feedback(session, args),
          },
        ]
      : []),
    {
      definition: tool_definition('report_blocker', '无法继续时说明未完成的原因和缺少的信息，结束任务。', { reason: { type: 'string' } }, ['reason']),
      run: (args) => {
        const reason = typeof args.reason === 'string' ? args.reason.trim() : '';
        if (reason.length < 1 || reason.length > 3000) fail('需要具体说明未完成原因和缺少的信息');
        // Asked to go on, the task does not stop at its first blocker.
        if (host.continued && !session.blockerNudged) {
          session.blockerNudged = true;
          return { instruction: k_continue_instead };
        }
        return new TaskFinish(agent_record('unfinished', { reasonRaw: reason }));
      },
    },
  ];
}

/** The workspace tools of the coding modes, bound to the host and the task's session. */
export function workspace_tools(host: AgentToolHost, session: AgentSession): Map<string, AgentTool> {
  const tools = [...reading_tools(host, session), ...staging_tools(host, session), ...verification_tools(host, session), ...closing_tools(host, session)];
  return new Map(tools.map((tool) => [tool.definition.function.name, tool]));
}
