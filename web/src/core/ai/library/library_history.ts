// After a library was installed mid-task, the rounds that only drafted it are dead weight: the task
// goes on with the installed library's record, not with its drafting.
import type { TaskMessage } from '../agent/task_loop';

const k_library_tools = new Set(['get_library_format', 'stage_library', 'read_library_draft', 'submit_library']);

/**
 * The history without the completed exchanges (an assistant turn and its tool results) before the
 * latest one whose calls were all library tools and none of whose results reported `installed`.
 */
export function drop_library_exchanges(history: readonly TaskMessage[]): TaskMessage[] {
  const latest = history.map((message) => message.role).lastIndexOf('assistant');
  const kept: TaskMessage[] = [];
  for (let index = 0; index < history.length; ) {
    const message = history[index];
    let end = index + 1;
    while (message.role === 'assistant' && end < history.length && history[end].role === 'tool') end += 1;
    const calls = message.tool_calls ?? [];
    const results = history.slice(index + 1, end);
    const drafting =
      index < latest &&
      calls.length > 0 &&
      calls.every((call) => k_library_tools.has(call.function.name)) &&
      !results.some((result) => /"installed":true/.test(result.content));
    if (!drafting) kept.push(...history.slice(index, end));
    index = end;
  }
  return kept;
}
