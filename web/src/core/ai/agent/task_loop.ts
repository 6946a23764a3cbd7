// One agent task: rounds of model requests whose tool calls run one after another against the host's
// tools, within fixed budgets. The model never changes the project itself: its tools stage and propose.
import { compact_task_history, k_compaction_share } from './task_compaction';
import type { TaskMessage, ToolCall } from './task_message';
import { agent_record, k_agent_lines } from './agent_texts';

export type { TaskMessage, ToolCall } from './task_message';

export interface ModelReply {
  content: string;
  finishReason?: string | null;
  toolCalls?: ToolCall[] | null;
  reasoningContent?: string | null;
  responseReasoning?: unknown;
  promptTokens?: number | null;
  completionTokens?: number | null;
}

export interface ToolDefinition {
  type: 'function';
  function: {
    name: string;
    description: string;
    parameters: { type: 'object'; properties: Record<string, unknown>; required: string[]; additionalProperties: false };
  };
}

/** How a tool ends the task: with a verified proposal, a blocker, or an error that concerns the whole task. */
export class TaskFinish {
  constructor(
    readonly text: string,
    readonly preview?: unknown,
  ) {}
}

/** A tool error that ends the task rather than returning to the model. */
export class TaskError extends Error {}

export interface AgentTool {
  definition: ToolDefinition;
  run(args: Record<string, unknown>): Promise<unknown> | unknown;
  /** A query whose repeat with the same arguments is answered by a pointer to the earlier result. */
  cached?: boolean;
  /** A successful run changes what the cached queries would answer (new sources, a loaded library). */
  invalidates?: boolean;
  /** The history as it goes on after this call's result, or null to keep it. */
  rewriteHistory?(result: unknown, history: readonly TaskMessage[]): TaskMessage[] | null;
}

export interface TaskRequest {
  userMessage: string;
  contextJson?: string;
  historyMessages: TaskMessage[];
  tools: ToolDefinition[];
  systemPrompt: string;
}

export interface TaskHost {
  send(request: TaskRequest): Promise<ModelReply>;
  /** The tools offered now, by name; read at the start of every round. */
  tools(): Map<string, AgentTool>;
  /** Refuses to go on (throws) when the project or target changed or the task was aborted. */
  check(): void;
  step(label: string): void;
  /** Redaction of everything sent back to the model. */
  redact(text: string): string;
  /** Further remaining budgets every result reports next to the calls and rounds. */
  budget?(): Record<string, number>;
  /** What the task has staged so far, which a reply without tool calls would leave unsubmitted. */
  staged?(): { nodes: number; edits: number; libraryBlocks?: number; installedLibraries?: number };
  /** Runs after every tool result, for the task draft. */
  afterCall?(): void;
  /** The user asked to go on: a first reply without progress is sent back once. */
  continued?: boolean;
  /** Compaction of the task's own history when it nears the input allowance. */
  compaction?: TaskCompaction;
}

export interface TaskCompaction {
  /** Input tokens a request may use: the context budget less the reply reserve. */
  allowance: number;
  autoCompact: boolean;
  estimate(request: TaskRequest): number;
  /** The record of what the task really holds, which replaces the older rounds. */
  state(): Record<string, unknown>;
  summarise?: (material: string) => Promise<string>;
  compressed?(): void;
}

export interface TaskResult {
  text: string;
  preview?: unknown;
  calls: number;
}

export const k_max_rounds = 32;
export const k_max_task_calls = 80;
export const k_max_executed_per_reply = 16;
export const k_max_calls_per_reply = 64;
export const k_max_length_cutoffs = 3;
export const k_max_result_chars = 28_000;
export const k_tool_continue = '__TOOL_CONTINUE__';

export const k_bad_arguments = '工具参数不是完整 JSON；请改用stage_blocks扁平节点并缩小单段，避免深层嵌套';
export const k_over_budget_call = '本调用未执行：已达到本轮或本次预算。请改用批量查询或在剩余预算内提交已暂存方案';
export const k_too_many_calls = k_agent_lines.tooManyCalls;
export const k_calls_exhausted = k_agent_lines.callsExhausted;
export const k_incomplete_reply = k_agent_lines.incompleteReply;
export const k_three_cutoffs = k_agent_lines.threeCutoffs;
export const k_no_answer = k_agent_lines.noAnswer;
export const k_result_too_large = '{"error":"结果过大，请减少 limit 或缩小查询范围"}';
export const k_error_instruction = '纠正工具参数或说明当前限制，禁止假装成功。';
export const k_submit_staged = '当前工程只有暂存或补库。请用propose_change验证，有待确认项填写pendingReason；确实无法继续时report_blocker说明。';
export const k_submit_library_draft = '库草稿尚未完成验证，调用submit_library，失败按诊断局部修复。确实缺少必要资料时report_blocker如实说明。';
export const k_make_progress = '请实际推进可独立完成的工程修改，有待确认的部分填写pendingReason；若没有可做的操作，调用report_blocker说明。';
export const k_unchanged_instruction = '当前工程未变化，此查询完整结果已在本次上下文中，复用此前结果。';
export const k_history_too_large = k_agent_lines.historyTooLarge;
const k_max_cached_result_chars = 27_000;
const k_max_history_chars = 1_000_000;

/** A tool's definition with the strict schema every tool shares. */
export function tool_definition(name: string, description: string, properties: Record<string, unknown>, required: string[] = []): ToolDefinition {
  return { type: 'function', function: { name, description, parameters: { type: 'object', properties, required, additionalProperties: false } } };
}

/** The `offset` of a paged tool: a non-negative safe integer, 0 when absent. */
export function tool_offset(args: Record<string, unknown>): number {
  const offset = args.offset ?? 0;
  if (typeof offset !== 'number' || !Number.isSafeInteger(offset) || offset < 0) throw new Error('offset必须是非负整数');
  return offset;
}

/**
 * A page of at most `count` rows from `offset` that stops before its text passes `max_chars`; a first row
 * that alone passes it fails with `too_large`.
 */
export function page_within<T>(rows: readonly T[], offset: number, count: number, max_chars: number, too_large: string, size: (row: T) => number = (row) => JSON.stringify(row).length) {
  const page: T[] = [];
  let chars = 0;
  for (const row of rows.slice(offset, offset + count)) {
    chars += size(row);
    if (chars > max_chars) {
      if (page.length === 0) throw new Error(too_large);
      break;
    }
    page.push(row);
  }
  const next = offset + page.length;
  return { page, nextOffset: next < rows.length ? next : null };
}

function parse_arguments(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text === '' ? '{}' : text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function error_message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

interface Budget {
  calls: number;
  rounds: number;
}

// What the model reads back: the redacted JSON of an object that carries the remaining budget.
function tool_content(result: unknown, budget: Budget, host: TaskHost): string {
  const object = result !== null && typeof result === 'object' && !Array.isArray(result) ? { ...(result as object) } : { result };
  const remaining = { callsRemaining: k_max_task_calls - budget.calls, roundsRemaining: k_max_rounds - budget.rounds, ...host.budget?.() };
  const text = host.redact(JSON.stringify({ ...object, _budget: remaining }));
  return text.length > k_max_result_chars ? k_result_too_large : text;
}

// The canonical text of a call's arguments, so that key order does not hide a repeat.
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    return `{${Object.keys(value)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${canonical((value as Record<string, unknown>)[key])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value);
}

interface CallOutcome {
  result: unknown;
  /** The cache key of a query that succeeded, for later repeats. */
  key: string | null;
  failed: string | null;
}

// One call: its result, a pointer to an identical earlier query, or its error for the model. Only an
// error that concerns the whole task is thrown.
async function run_call(call: ToolCall, tool: AgentTool | undefined, answered: Map<string, string>): Promise<CallOutcome> {
  const refused = (error: string): CallOutcome => ({ result: { error, instruction: k_error_instruction }, key: null, failed: null });
  if (!tool) return refused(`当前模式不提供工具：${call.function.name}`);
  const args = parse_arguments(call.function.arguments);
  if (!args) return refused(k_bad_arguments);
  const key = `${call.function.name}:${canonical(args)}`;
  const earlier = tool.cached ? answered.get(key) : undefined;
  if (earlier !== undefined) return { result: { unchanged: true, previousToolCallId: earlier, instruction: k_unchanged_instruction }, key: null, failed: null };
  try {
    const result = await tool.run(args);
    if (tool.invalidates) answered.clear();
    const succeeded = !(result !== null && typeof result === 'object' && 'error' in result);
    return { result, key: tool.cached && succeeded ? key : null, failed: null };
  } catch (error) {
    if (error instanceof TaskError) throw error;
    const failed = error_message(error);
    return { ...refused(failed), failed };
  }
}

export interface FirstRequest {
  userMessage: string;
  contextJson: string;
  systemPrompt: string;
  /** The earlier conversation as the chat's compaction prepared it. */
  conversation?: TaskMessage[];
}

/** Runs one task to its end: a finish of a tool, the model's final text, or an error. */
export async function run_agent_task(host: TaskHost, first: FirstRequest): Promise<TaskResult> {
  const history: TaskMessage[] = [...(first.conversation ?? [])];
  // The messages of the first round, which compaction keeps.
  const lead = history.length + 1;
  // Earlier queries of this task by name and arguments, answered again by the id of their call.
  const answered = new Map<string, string>();
  let nudged = false;
  const budget: Budget = { calls: 0, rounds: 0 };
  let cutoffs = 0;
  let last_error: string | null = null;
  while (budget.rounds < k_max_rounds) {
    host.check();
    if (budget.calls >= k_max_task_calls) throw new TaskError(k_calls_exhausted);
    const tools = host.tools();
    host.step(budget.rounds === 0 ? k_agent_lines.understanding : k_agent_lines.arranging);
    const definitions = [...tools.values()].map((tool) => tool.definition);
    const request = (): TaskRequest =>
      budget.rounds === 0
        ? { userMessage: first.userMessage, contextJson: first.contextJson, historyMessages: [...history], tools: definitions, systemPrompt: first.systemPrompt }
        : { userMessage: k_tool_continue, historyMessages: history, tools: definitions, systemPrompt: first.systemPrompt };
    const compaction = host.compaction;
    if (compaction) {
      let estimate = compaction.estimate(request());
      if (estimate > compaction.allowance * k_compaction_share && compaction.autoCompact) {
        const compacted = await compact_task_history({ history, lead, state: compaction.state(), ...(compaction.summarise ? { summarise: compaction.summarise } : {}) });
        if (compacted) {
          history.splice(0, history.length, ...compacted);
          answered.clear();
          compaction.compressed?.();
          estimate = compaction.estimate(request());
        }
      }
      if (estimate > compaction.allowance) {
        throw new TaskError(over_context_text(estimate, compaction.allowance));
      }
    }
    const reply = await host.send(request());
    if (budget.rounds === 0) history.push({ role: 'user', content: `${first.userMessage}\n当前工程上下文：${first.contextJson}` });
    budget.rounds += 1;
    if (reply.finishReason === 'length') {
      cutoffs += 1;
      if (cutoffs >= k_max_length_cutoffs) throw new TaskError(k_three_cutoffs);
      const staged = host.staged?.() ?? { nodes: 0, edits: 0 };
      history.push({
        role: 'user',
        content: `上次回复超出输出长度，整轮工具均未执行。此前成功暂存${staged.nodes}个节点、${staged.edits}个编辑仍保留。请继续用stage_blocks，每轮只提交一段，不超过20个nodes；placements可为空。不要重发已成功的段。`,
      });
      continue;
    }
    cutoffs = 0;
    if (reply.finishReason !== 'stop' && reply.finishReason !== 'tool_calls') throw new TaskError(k_incomplete_reply);
    const calls = reply.toolCalls ?? [];
    if (calls.length === 0) {
      const staged = host.staged?.();
      const drafting = (staged?.libraryBlocks ?? 0) > 0;
      const waiting = staged !== undefined && staged.nodes + staged.edits + (staged.libraryBlocks ?? 0) + (staged.installedLibraries ?? 0) > 0;
      if ((waiting || host.continued) && !nudged) {
        nudged = true;
        history.push({ role: 'assistant', content: reply.content }, { role: 'user', content: drafting ? k_submit_library_draft : waiting ? k_submit_staged : k_make_progress });
        continue;
      }
      return { text: reply.content.trim() === '' ? k_no_answer : reply.content, calls: budget.calls };
    }
    if (calls.length > k_max_calls_per_reply) throw new TaskError(k_too_many_calls);
    history.push({
      role: 'assistant',
      content: reply.content,
      tool_calls: calls,
      ...(reply.reasoningContent ? { reasoning_content: host.redact(reply.reasoningContent) } : {}),
      ...(reply.responseReasoning !== undefined && reply.responseReasoning !== null ? { responseReasoning: reply.responseReasoning } : {}),
    });
    for (const [index, call] of calls.entries()) {
      let outcome: CallOutcome = { result: { error: k_over_budget_call }, key: null, failed: null };
      let tool: AgentTool | undefined;
      const executed = index < k_max_executed_per_reply && budget.calls < k_max_task_calls;
      if (executed) {
        host.check();
        budget.calls += 1;
        // A tool offered by an earlier call of this reply (set_acceptance_plan after the capabilities) counts.
        tool = tools.get(call.function.name) ?? host.tools().get(call.function.name);
        outcome = await run_call(call, tool, answered);
        if (outcome.failed !== null) last_error = outcome.failed;
        if (outcome.result instanceof TaskFinish) return { text: outcome.result.text, preview: outcome.result.preview, calls: budget.calls };
      }
      const content = tool_content(outcome.result, budget, host);
      if (outcome.key !== null && content.length < k_max_cached_result_chars) answered.set(outcome.key, call.id);
      history.push({ role: 'tool', tool_call_id: call.id, name: call.function.name, content });
      const rewritten = outcome.failed === null ? tool?.rewriteHistory?.(outcome.result, history) : null;
      if (rewritten) history.splice(0, history.length, ...rewritten);
      if (executed) host.afterCall?.();
    }
    if (JSON.stringify(history).length > k_max_history_chars) throw new TaskError(k_history_too_large);
  }
  throw new TaskError(attempts_exhausted_text(last_error));
}

export function over_context_text(estimate: number, allowance: number): string {
  return agent_record('overContext', { estimate, allowance });
}

export function attempts_exhausted_text(last_error: string | null): string {
  return last_error ? agent_record('attemptsExhausted', { problemRaw: last_error }) : k_agent_lines.attemptsExhaustedBare;
}
