import { afterEach, describe, expect, it, vi } from 'vitest';

import { build_redactor } from '../redaction';
import type { StreamPorts } from '../stream_transport';
import {
  agent_task_host,
  guarded,
  k_catalogue_changed,
  k_compile_limit_ms,
  k_compile_timed_out,
  k_declarations_changed,
  k_project_changed,
  k_task_timed_out,
  k_task_wall_ms,
  task_guard,
  type TaskIdentities,
} from './task_host';
import { k_tool_continue, type ModelReply, type TaskRequest } from './task_loop';
import { error_of } from './agent_test_support';

const connection = { baseUrl: 'http://127.0.0.1:9/v1', model: 'm', apiKey: 'sk-1', apiProtocol: 'chat', reasoningEffort: 'auto', reasoningProtocol: 'auto' } as const;
const workspace = {};
const identities = (): TaskIdentities => ({ declarations: 'd', project: 'p', target: 't', workspace, serialised: 's', identity: 'i' });

describe('the checks before every request and tool call', () => {
  it('names the first thing that changed, in the fixed order', () => {
    const rows: [string, Partial<TaskIdentities>, string][] = [
      ['nothing', {}, ''],
      ['declarations before the rest', { declarations: 'x', project: 'x', identity: 'x' }, k_declarations_changed],
      ['project', { project: 'x' }, k_project_changed],
      ['target', { target: 'x' }, k_project_changed],
      ['another workspace object', { workspace: {} }, k_project_changed],
      ['an edited block', { serialised: 'x' }, k_project_changed],
      ['the catalogue alone', { identity: 'x' }, k_catalogue_changed],
    ];
    for (const [name, change, message] of rows) {
      let now = identities();
      const guard = task_guard(() => now, new AbortController().signal, () => 0);
      now = { ...now, ...change };
      expect(error_of(() => guard.check()), name).toBe(message);
    }
  });

  it('stops at the time limit, but an abort comes first', () => {
    let clock = 1_000;
    const controller = new AbortController();
    const guard = task_guard(identities, controller.signal, () => clock);
    clock += k_task_wall_ms - 1;
    expect(guard.remainingMs()).toBe(1);
    expect(() => guard.check()).not.toThrow();
    clock += 1;
    expect(error_of(() => guard.check())).toBe(k_task_timed_out);
    controller.abort(new Error('stopped'));
    expect(error_of(() => guard.check())).toBe('stopped');
  });
});

describe('the requests of a task', () => {
  function host(remaining: number, contextTokens = 32_768) {
    const sent: Record<string, unknown>[] = [];
    const ports: StreamPorts = {
      invoke: async <T,>(_cmd: string, args: Record<string, unknown>) => {
        sent.push(args.req as Record<string, unknown>);
        return { content: 'ok', finishReason: 'stop' } satisfies ModelReply as T;
      },
      listen: async () => () => {},
    };
    const task = agent_task_host({
      ports,
      connection,
      runId: 'zarn-ai-1',
      settings: { contextTokens, responseTokens: 4096, autoCompact: true },
      images: ['data:image/png;base64,AA'],
      guard: { check: () => {}, remainingMs: () => remaining },
      redactor: build_redactor('sk-1', { known: [], mark: '[local path]' }),
      signal: new AbortController().signal,
      tools: () => new Map(),
      onText: () => {},
      onUsage: () => {},
      step: () => {},
    });
    return { task, sent };
  }
  const request = (userMessage: string): TaskRequest => ({ userMessage, contextJson: '{"a":1}', historyMessages: [], tools: [], systemPrompt: 'sys' });

  it('sends the first request with images and context, the later ones as a bare continuation', async () => {
    const { task, sent } = host(500_000);
    await task.send(request('blink'));
    await task.send({ ...request(k_tool_continue), contextJson: undefined });
    expect(Object.keys(sent[0])).toEqual([
      'baseUrl',
      'model',
      'apiKey',
      'apiProtocol',
      'reasoningEffort',
      'reasoningProtocol',
      'runId',
      'userMessage',
      'images',
      'systemPrompt',
      'contextJson',
      'historyMessages',
      'tools',
      'temperature',
      'maxTokens',
      'timeoutMs',
    ]);
    expect(sent[0]).toMatchObject({ runId: 'zarn-ai-1', images: ['data:image/png;base64,AA'], temperature: 0.2, maxTokens: 4096, timeoutMs: 120_000 });
    expect(sent[1]).toMatchObject({ runId: 'zarn-ai-1', userMessage: k_tool_continue, images: [] });
    expect('contextJson' in sent[1]).toBe(false);
  });

  it('limits a request to the time the task has left and sends none over the context budget', async () => {
    const { task, sent } = host(30_000);
    await task.send(request('blink'));
    expect(sent[0].timeoutMs).toBe(30_000);
    const small = host(30_000, 4_100);
    await expect(small.task.send(request('blink'))).rejects.toThrow('请求超出设定的上下文预算，未发送；请提高预算或拆分需求');
    expect(small.sent).toEqual([]);
  });
});

describe('a long operation of the task', () => {
  afterEach(() => vi.useRealTimers());

  // An operation that ends only when its signal stops it.
  const endless = (signal: AbortSignal) => new Promise<never>((_, reject) => signal.addEventListener('abort', () => reject(new Error('cancelled by the core')), { once: true }));

  it('stops at its own limit with its own text, and at the task limit with the task text', async () => {
    vi.useFakeTimers();
    const guard = { check: () => {}, remainingMs: () => k_task_wall_ms };
    const own = guarded(new AbortController().signal, guard, k_compile_limit_ms, () => new Error(k_compile_timed_out), endless);
    const shorter = guarded(new AbortController().signal, { ...guard, remainingMs: () => 1_000 }, k_compile_limit_ms, () => new Error(k_compile_timed_out), endless);
    const results = Promise.allSettled([own, shorter]);
    await vi.advanceTimersByTimeAsync(k_compile_limit_ms);
    const [first, second] = await results;
    expect((first as PromiseRejectedResult).reason.message).toBe(k_compile_timed_out);
    expect((second as PromiseRejectedResult).reason.message).toBe(k_task_timed_out);
  });

  it('stops when the project changes while it runs, and with the task', async () => {
    vi.useFakeTimers();
    let changed = false;
    const guard = {
      check: () => {
        if (changed) throw new Error(k_project_changed);
      },
      remainingMs: () => k_task_wall_ms,
    };
    const running = guarded(new AbortController().signal, guard, k_compile_limit_ms, () => new Error(k_compile_timed_out), endless);
    const outcome = running.catch((error: Error) => error.message);
    changed = true;
    await vi.advanceTimersByTimeAsync(150);
    expect(await outcome).toBe(k_project_changed);

    const task = new AbortController();
    const stopped = guarded(task.signal, { ...guard, check: () => {} }, k_compile_limit_ms, () => new Error(k_compile_timed_out), endless).catch((error: Error) => error.message);
    task.abort(new Error('user stop'));
    expect(await stopped).toBe('user stop');
  });
});
