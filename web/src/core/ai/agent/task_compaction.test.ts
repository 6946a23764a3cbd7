import { describe, expect, it } from 'vitest';

import { compact_task_history, k_schema_merged, k_state_intro, k_summary_intro } from './task_compaction';
import type { TaskMessage } from './task_loop';

const turn = (id: string, name: string, content: string): TaskMessage[] => [
  { role: 'assistant', content: '', tool_calls: [{ id, function: { name, arguments: '{}' } }] },
  { role: 'tool', tool_call_id: id, name, content },
];
const lead: TaskMessage[] = [
  { role: 'user', content: 'earlier chat' },
  { role: 'user', content: 'blink\n当前工程上下文：{}' },
];

describe('compaction inside a task', () => {
  it('keeps the first round and the latest one, and summarises reading material and errors', async () => {
    const materials: string[] = [];
    const history = [...lead, ...turn('c1', 'get_block_documentation', '{"records":[1]}'), ...turn('c2', 'read_workspace', '{"error":"offset必须是非负整数"}'), ...turn('c3', 'read_workspace', '{"blocks":[]}'), ...turn('c4', 'get_block_schema', '{"type":"x"}')];
    const compacted = await compact_task_history({
      history,
      lead: 2,
      state: { stagedEditCount: 1 },
      summarise: async (material) => {
        materials.push(material);
        return 'docs said 1';
      },
    });
    expect(materials).toEqual(['get_block_documentation: {"records":[1]}\nread_workspace: {"error":"offset必须是非负整数"}']);
    expect(compacted!.map((message) => message.content)).toEqual([
      'earlier chat',
      'blink\n当前工程上下文：{}',
      `${k_summary_intro}docs said 1`,
      `${k_state_intro}{"stagedEditCount":1}`,
      '',
      k_schema_merged,
    ]);
  });

  it('drops a latest round the state record already holds, and needs two tool rounds', async () => {
    const staged = [...lead, ...turn('c1', 'read_workspace', '{}'), ...turn('c2', 'stage_blocks', '{"stagedEdits":1}')];
    const compacted = await compact_task_history({ history: staged, lead: 2, state: {} });
    expect(compacted!.map((message) => message.role)).toEqual(['user', 'user', 'user']);
    expect(await compact_task_history({ history: [...lead, ...turn('c1', 'read_workspace', '{}')], lead: 2, state: {} })).toBeNull();
  });
});
