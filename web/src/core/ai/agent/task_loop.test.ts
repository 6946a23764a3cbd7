import { describe, expect, it } from 'vitest';

import {
  k_bad_arguments,
  k_make_progress,
  k_submit_staged,
  k_over_budget_call,
  k_result_too_large,
  k_three_cutoffs,
  k_too_many_calls,
  run_agent_task,
  TaskFinish,
  tool_definition,
  type AgentTool,
  type ModelReply,
  type TaskHost,
  type TaskRequest,
} from './task_loop';

// A model whose replies the test scripts, and a host that records every request and tool run.
function scripted(replies: ModelReply[], tools: Record<string, (args: Record<string, unknown>) => unknown>, cached: string[] = []) {
  const requests: TaskRequest[] = [];
  const runs: string[] = [];
  const table = new Map<string, AgentTool>(
    Object.entries(tools).map(([name, run]) => [
      name,
      {
        definition: tool_definition(name, name, {}),
        cached: cached.includes(name),
        invalidates: name === 'create_project_sources',
        run: (args: Record<string, unknown>) => {
          runs.push(name);
          return run(args);
        },
      },
    ]),
  );
  const host: TaskHost = {
    send: async (request) => {
      requests.push(structuredClone(request));
      const reply = replies.shift();
      if (!reply) throw new Error('no more replies');
      return reply;
    },
    tools: () => table,
    check: () => {},
    step: () => {},
    redact: (text) => text,
  };
  return { host, requests, runs };
}

const call = (id: number, name: string, args = '{}') => ({ id: `c${id}`, type: 'function', function: { name, arguments: args } });
const tools_reply = (...calls: ReturnType<typeof call>[]): ModelReply => ({ content: '', finishReason: 'tool_calls', toolCalls: calls });
const first = { userMessage: 'blink', contextJson: '{}', systemPrompt: 'p' };

function tool_results(request: TaskRequest): Record<string, unknown>[] {
  return request.historyMessages.filter((message) => message.role === 'tool').map((message) => JSON.parse(message.content) as Record<string, unknown>);
}

async function error_of(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    return (error as Error).message;
  }
  return '';
}

describe('the agent task loop', () => {
  it('returns malformed arguments and unknown tools to the model and continues from the results', async () => {
    const { host, requests } = scripted(
      [tools_reply(call(1, 'read_workspace', '{"offset":'), call(2, 'nope'), call(3, 'read_workspace', '{"offset":0}')), { content: 'done', finishReason: 'stop' }],
      { read_workspace: (args) => ({ seen: args.offset }) },
    );
    const result = await run_agent_task(host, first);
    expect(result).toEqual({ text: 'done', calls: 3 });
    expect(requests[0].userMessage).toBe('blink');
    expect(requests[1].userMessage).toBe('__TOOL_CONTINUE__');
    const results = tool_results(requests[1]);
    expect(results.map((entry) => entry.error ?? entry.seen)).toEqual([k_bad_arguments, '当前模式不提供工具：nope', 0]);
    expect(results[2]._budget).toEqual({ callsRemaining: 77, roundsRemaining: 31 });
    expect(requests[1].historyMessages[0].content).toBe('blink\n当前工程上下文：{}');
  });

  it('executes at most 16 calls of a reply and refuses a reply of 65', async () => {
    const seventeen = Array.from({ length: 17 }, (_, index) => call(index, 'read_workspace'));
    const { host, requests, runs } = scripted([tools_reply(...seventeen), { content: 'ok', finishReason: 'stop' }], { read_workspace: () => ({}) });
    await run_agent_task(host, first);
    expect(runs.length).toBe(16);
    expect(tool_results(requests[1])[16].error).toBe(k_over_budget_call);

    const sixty_five = Array.from({ length: 65 }, (_, index) => call(index, 'read_workspace'));
    const refused = scripted([tools_reply(...sixty_five)], { read_workspace: () => ({}) });
    expect(await error_of(run_agent_task(refused.host, first))).toBe(k_too_many_calls);
    expect(refused.runs).toEqual([]);
  });

  it('stops after three cut-off replies in a row but not after two', async () => {
    const cut: ModelReply = { content: '', finishReason: 'length' };
    expect(await error_of(run_agent_task(scripted([cut, cut, cut], {}).host, first))).toBe(k_three_cutoffs);
    expect((await run_agent_task(scripted([cut, cut, { content: 'fine', finishReason: 'stop' }], {}).host, first)).text).toBe('fine');
  });

  it('replaces an oversized result and ends with what a tool finishes', async () => {
    const { host, requests } = scripted([tools_reply(call(1, 'big')), tools_reply(call(2, 'propose_change'))], {
      big: () => ({ text: 'x'.repeat(30_000) }),
      propose_change: () => new TaskFinish('verified', { after: '{}' }),
    });
    expect(await run_agent_task(host, first)).toEqual({ text: 'verified', preview: { after: '{}' }, calls: 2 });
    expect(requests[1].historyMessages.at(-1)?.content).toBe(k_result_too_large);
  });

  it('answers a repeated query by the id of the earlier call until something invalidates it', async () => {
    const { host, requests, runs } = scripted(
      [
        tools_reply(call(1, 'read_workspace', '{"offset":0,"limit":5}'), call(2, 'read_workspace', '{"limit":5,"offset":0}'), call(3, 'propose')),
        tools_reply(call(4, 'propose'), call(5, 'create_project_sources'), call(6, 'read_workspace', '{"offset":0,"limit":5}')),
        { content: 'done', finishReason: 'stop' },
      ],
      { read_workspace: () => ({ blocks: [] }), propose: () => ({ error: 'no' }), create_project_sources: () => ({ created: [] }) },
      ['read_workspace'],
    );
    await run_agent_task(host, first);
    const results = tool_results(requests[2]);
    expect(results[1]).toMatchObject({ unchanged: true, previousToolCallId: 'c1' });
    expect(runs).toEqual(['read_workspace', 'propose', 'propose', 'create_project_sources', 'read_workspace']);
  });

  it('sends staged work back once to be submitted, and says what a cut-off reply left staged', async () => {
    const staged = { nodes: 3, edits: 1 };
    const { host, requests } = scripted(
      [{ content: '', finishReason: 'length' }, { content: 'all set', finishReason: 'stop' }, { content: 'really', finishReason: 'stop' }],
      {},
    );
    host.staged = () => staged;
    expect((await run_agent_task(host, first)).text).toBe('really');
    const notes = requests[2].historyMessages.filter((message) => message.role === 'user').map((message) => message.content);
    expect(notes[1]).toContain('此前成功暂存3个节点、1个编辑仍保留');
    expect(notes[2]).toBe(k_submit_staged);
  });

  it('asked to go on, sends a first reply without progress back once', async () => {
    const { host, requests } = scripted([{ content: 'nothing to do', finishReason: 'stop' }, { content: 'still nothing', finishReason: 'stop' }], {});
    host.continued = true;
    expect((await run_agent_task(host, first)).text).toBe('still nothing');
    expect(requests[1].historyMessages.at(-1)?.content).toBe(k_make_progress);
  });

  it('compacts its own history near the allowance and stops when even that is too large', async () => {
    const reads = (id: number) => tools_reply(call(id, 'read_workspace', `{"offset":${id}}`));
    const { host, requests } = scripted([reads(1), reads(2), reads(3), { content: 'done', finishReason: 'stop' }], { read_workspace: () => ({ blocks: 'x'.repeat(400) }) });
    host.compaction = { allowance: 1_000, autoCompact: true, estimate: (request) => JSON.stringify(request.historyMessages).length, state: () => ({ stagedEditCount: 0 }) };
    expect((await run_agent_task(host, first)).text).toBe('done');
    const last = requests.at(-1)!.historyMessages.map((message) => message.content);
    expect(last[1]).toBe('当前任务真实暂存状态：{"stagedEditCount":0}');
    expect(last).toHaveLength(4);

    const huge = scripted([reads(1), reads(2), reads(3)], { read_workspace: () => ({ blocks: 'x'.repeat(400) }) });
    huge.host.compaction = { allowance: 100, autoCompact: true, estimate: (request) => 50 + request.historyMessages.length * 100, state: () => ({}) };
    expect(await error_of(run_agent_task(huge.host, first))).toMatch(/^当前任务超出上下文预算（估算 \d+，输入额度 100），方案尚未应用。请提高预算或拆分需求；完整聊天保留$/);
  });
});
