import { describe, expect, it } from 'vitest';

import {
  k_bad_arguments,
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
function scripted(replies: ModelReply[], tools: Record<string, (args: Record<string, unknown>) => unknown>) {
  const requests: TaskRequest[] = [];
  const runs: string[] = [];
  const table = new Map<string, AgentTool>(
    Object.entries(tools).map(([name, run]) => [
      name,
      {
        definition: tool_definition(name, name, {}),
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
});
