// Compaction inside a running task: when the history nears the input allowance, the older tool rounds
// give way to a record of what the task really holds (staging, plan, acceptance, known schemas) and a
// summary of the reading material among them; the messages of the first round and the latest round stay.
import type { TaskMessage } from './task_message';

export const k_state_intro = '当前任务真实暂存状态：';
export const k_summary_intro = '此前工具资料摘要：';
export const k_schema_merged = '精确结构已合并至当前任务状态的knownSchemas，直接使用。';
export const k_compaction_share = 0.8;

// Results worth a summary: reading material and errors; what staging returned is in the state record.
const k_summarised_tools = new Set(['get_block_documentation', 'read_diagnostics', 'read_chat_history']);
// Calls whose successful results the state record already holds.
const k_held_by_state = new Set(['stage_blocks', 'stage_changes', 'set_task_plan', 'set_acceptance_plan', 'propose_change']);
const k_schema_tools = new Set(['get_block_schema', 'get_block_schemas']);

export interface CompactionInput {
  history: readonly TaskMessage[];
  /** How many messages the first round sent (the prepared conversation and the first user message). */
  lead: number;
  state: Record<string, unknown>;
  summarise?: (material: string) => Promise<string>;
}

const is_error = (message: TaskMessage) => message.content.startsWith('{"error"');
const is_tool_turn = (message: TaskMessage) => message.role === 'assistant' && (message.tool_calls?.length ?? 0) > 0;

/** Whether the history has the two tool rounds that compaction needs. */
export function can_compact(history: readonly TaskMessage[]): boolean {
  return history.filter(is_tool_turn).length >= 2;
}

/** The compacted history, or null when there is nothing older to compact. */
export async function compact_task_history(input: CompactionInput): Promise<TaskMessage[] | null> {
  const { history, lead } = input;
  if (!can_compact(history)) return null;
  let recent = history.length - 1;
  while (!is_tool_turn(history[recent])) recent -= 1;
  const older = history.slice(lead, recent);
  const turn = history.slice(recent);
  const material = older.filter((message) => message.role === 'tool' && (k_summarised_tools.has(message.name ?? '') || is_error(message)));
  const summary = material.length > 0 && input.summarise ? await input.summarise(material.map((message) => `${message.name}: ${message.content}`).join('\n')) : null;
  const results = turn.filter((message) => message.role === 'tool');
  const held = results.every((message) => k_held_by_state.has(message.name ?? '') && !is_error(message));
  const kept = held
    ? []
    : turn.map((message) => (message.role === 'tool' && k_schema_tools.has(message.name ?? '') && !is_error(message) ? { ...message, content: k_schema_merged } : message));
  return [
    ...history.slice(0, lead),
    ...(summary ? [{ role: 'user' as const, content: `${k_summary_intro}${summary}` }] : []),
    { role: 'user', content: `${k_state_intro}${JSON.stringify(input.state)}` },
    ...kept,
  ];
}
