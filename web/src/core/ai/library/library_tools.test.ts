import { describe, expect, it } from 'vitest';

import { k_submit_library_draft, k_submit_staged, run_agent_task, TaskError, TaskFinish, type AgentTool, type ModelReply, type TaskHost, type TaskRequest } from '../agent/task_loop';
import type { LibraryCandidate } from './library_host';
import {
  k_attempts_exhausted,
  k_bundle_identity,
  k_format_first,
  k_no_content_proof,
  k_no_loaded_identity,
  k_others_changed,
  k_not_catalogued,
  k_read_source_first,
  k_schemas_changed,
  library_compaction_state,
  library_tools,
  new_library_session,
  offers_begin_library,
  type LibraryToolHost,
} from './library_tools';
import { library_block } from './library_test_support';

// A loaded library's blocks have schemas once it is installed; `pad` makes a type's schema that long.
function host(compiles: boolean[]) {
  const installed: string[] = [];
  const checked = new Set(['serial_print']);
  const pad = new Map<string, number>();
  const available = (type: string) => type === 'serial_print' || installed.some((id) => type.startsWith(`${id}_`));
  const tool_host: LibraryToolHost = {
    uuid: () => '0123456789abcdef',
    validate: async (draft) =>
      ({ token: 't', packageId: draft.id, contentSha256: 'c', name: draft.name, version: draft.version, types: draft.blocks.map((block) => block.definition.type), files: [], source: '', validation: { ok: compiles.shift() ?? true, log: 'error: x', elapsedMs: 0 } }) as LibraryCandidate,
    install: async (candidate) => void installed.push(candidate.packageId),
    discard: async () => {},
    loadedContent: (id) => (id === 'known' ? 'sha' : installed.includes(id) ? 'c' : null),
    otherLibraries: () => '[]',
    readSource: async (args) => args,
    workspaceBlocks: () => [],
    restricted: () => false,
    checkedTypes: () => [...checked],
    compactSchema: (type) => {
      if (!available(type)) throw new Error(`no ${type}`);
      return { type, template: { type }, label: 'x'.repeat(pad.get(type) ?? 0) };
    },
    adoptSchema: (schema) => void checked.add((schema as { type: string }).type),
    catalogued: (packageId, type) => installed.includes(packageId) && type.startsWith(`${packageId}_`),
    redact: (text) => text,
  };
  return { tool_host, installed, checked, pad };
}

const by_name = (tools: AgentTool[]) => new Map(tools.map((tool) => [tool.definition.function.name, tool]));

describe('library tools', () => {
  it('in the library mode: the format first, staged segments, then a submission that ends the task with the candidate', async () => {
    const { tool_host } = host([false, true]);
    const session = new_library_session(true, tool_host.uuid);
    const tools = () => by_name(library_tools(tool_host, session, () => {}, false));
    expect([...tools().keys()]).toEqual(['read_library_source', 'get_library_format', 'stage_library', 'read_library_draft', 'submit_library']);
    const type = `${session.draft!.id}_write`;
    await expect(async () => tools().get('stage_library')!.run({ name: 'n' })).rejects.toThrow(k_format_first);
    expect(await tools().get('get_library_format')!.run({})).toMatchObject({ typePrefix: `${session.draft!.id}_` });
    expect(await tools().get('stage_library')!.run({ name: '灯', description: 'd', blocks: [library_block(type)] })).toMatchObject({ staged: true, types: [type] });
    expect(await tools().get('submit_library')!.run({})).toMatchObject({ compiled: false, diagnostics: 'error: x' });
    const finished = await tools().get('submit_library')!.run({});
    expect(finished).toBeInstanceOf(TaskFinish);
    expect((finished as TaskFinish).text).toBe('灯 v0.1.0：1个新积木通过结构检查和本地试编译。尚未验证真机。');
  });

  it('outside it: begin_library opens a draft whose passing submission installs and closes it; a fourth compile ends the task', async () => {
    const { tool_host } = host([false, false, false]);
    const session = new_library_session(false, tool_host.uuid);
    const tools = () => by_name(library_tools(tool_host, session, () => {}, true));
    expect([...tools().keys()]).toEqual(['read_library_source', 'begin_library', 'begin_library_revision']);
    await tools().get('begin_library')!.run({ reason: '缺少驱动' });
    const type = `${session.draft!.id}_write`;
    await tools().get('stage_library')!.run({ name: '灯', description: 'd', blocks: [library_block(type)] });
    for (let n = 0; n < 3; n += 1) await tools().get('submit_library')!.run({});
    await expect(async () => tools().get('submit_library')!.run({})).rejects.toThrow(TaskError);
    await expect(async () => tools().get('submit_library')!.run({})).rejects.toThrow(k_attempts_exhausted);

    const passing = host([true]);
    const other = new_library_session(false, passing.tool_host.uuid);
    const more = () => by_name(library_tools(passing.tool_host, other, () => {}, true));
    await more().get('begin_library')!.run({ reason: '缺少驱动' });
    const [write, read] = [`${other.draft!.id}_write`, `${other.draft!.id}_read`];
    await more().get('stage_library')!.run({ name: '灯', description: 'd', blocks: [library_block(write), library_block(read)] });
    // The second schema would pass the answer's share: it is left to get_block_schemas and not yet checked.
    passing.pad.set(write, 12_000);
    passing.pad.set(read, 12_000);
    expect(await more().get('submit_library')!.run({})).toMatchObject({
      installed: true,
      schemas: [{ type: write, template: { type: write } }],
      remainingTypes: [read],
    });
    expect([...passing.checked]).toEqual(['serial_print', write]);
    expect(passing.installed).toEqual(['zarn_ai_0123456789ab']);
    expect(other.draft).toBeNull();
    expect(library_compaction_state(other)).toEqual({ installedLibraries: [expect.objectContaining({ packageId: 'zarn_ai_0123456789ab', types: [write, read] })] });
  });

  type Fake = ReturnType<typeof host>;
  // Once the install went through, the task keeps the library on record (`kept`) whatever ends it.
  it.each<[string, (fake: Fake) => Partial<LibraryToolHost>, string, boolean]>([
    ['a failed install', () => ({ install: async () => Promise.reject(new Error('新库未完整加载，正在回滚安装')) }), '新库未完整加载，正在回滚安装', false],
    ['another library changed meanwhile', () => ({ otherLibraries: (() => { let n = 0; return () => String(n++); })() }), k_others_changed, true],
    ['no proof of the installed content', () => ({ loadedContent: () => null }), k_no_content_proof, true],
    [
      'a change to a block the task had read',
      (fake) => ({
        install: async (candidate) => {
          await fake.tool_host.install(candidate);
          fake.pad.set('serial_print', 1);
        },
      }),
      k_schemas_changed,
      true,
    ],
    ['a new block the catalogue files under no library or another', () => ({ catalogued: () => false }), k_not_catalogued, true],
  ])('ends the task after %s', async (_, change, text, kept) => {
    const fake = host([true]);
    const changed = { ...fake.tool_host, ...change(fake) } as LibraryToolHost;
    const session = new_library_session(false, changed.uuid);
    const tools = () => by_name(library_tools(changed, session, () => {}, true));
    await tools().get('begin_library')!.run({ reason: '缺少驱动' });
    await tools().get('stage_library')!.run({ name: '灯', description: 'd', blocks: [library_block(`${session.draft!.id}_write`)] });
    const submitted = (async () => tools().get('submit_library')!.run({}))();
    await expect(submitted).rejects.toThrow(TaskError);
    await expect(submitted).rejects.toThrow(text);
    expect(session.installed.length).toBe(kept ? 1 : 0);
  });

  it('reads a loaded library by its recorded content digest only', async () => {
    const { tool_host } = host([]);
    const read = by_name(library_tools(tool_host, new_library_session(false, tool_host.uuid), () => {}, false)).get('read_library_source')!;
    expect(await read.run({ packageId: 'known', path: 'src/a.h' })).toEqual({ packageId: 'known', contentSha256: 'sha', path: 'src/a.h', offset: 0 });
    await expect(async () => read.run({ packageId: 'other' })).rejects.toThrow(k_no_loaded_identity);
  });
});

describe('offers_begin_library', () => {
  it.each([
    ['generate', '让LED闪烁', true],
    ['explain', '让LED闪烁', false],
    ['library', '做一个库', false],
    ['edit', '把变量改名为中文', false],
    ['edit', '把传感器变量改名为中文', true],
  ])('%s "%s" → %s', (kind, prompt, offered) => {
    expect(offers_begin_library(kind, prompt)).toBe(offered);
  });
});

describe('begin_library_revision', () => {
  it('needs the library read in this task, then opens a draft from the bundle the core gave for its digest', async () => {
    const { tool_host } = host([]);
    const asked: unknown[] = [];
    tool_host.readSource = async (args) => {
      asked.push(args);
      return args.bundle ? { packageId: 'known', contentSha256: 'other', files: {} } : {};
    };
    const session = new_library_session(false, tool_host.uuid);
    const tools = () => by_name(library_tools(tool_host, session, () => {}, true));
    await expect(async () => tools().get('begin_library_revision')!.run({ packageId: 'known', reason: '改引脚' })).rejects.toThrow(k_read_source_first);
    await tools().get('read_library_source')!.run({ packageId: 'known' });
    await expect(async () => tools().get('begin_library_revision')!.run({ packageId: 'known', reason: '改引脚' })).rejects.toThrow(k_bundle_identity);
    expect(asked.at(-1)).toEqual({ packageId: 'known', contentSha256: 'sha', bundle: true });
    expect(session.draft).toBeNull();
  });
});

describe('a task that makes a library', () => {
  const type = 'zarn_ai_0123456789ab_write';
  const call = (id: number, name: string, args: unknown = {}) => ({ id: `c${id}`, type: 'function', function: { name, arguments: JSON.stringify(args) } });
  const calls = (id: number, name: string, args: unknown = {}): ModelReply => ({ content: '', finishReason: 'tool_calls', toolCalls: [call(id, name, args)] });
  const text = (content: string): ModelReply => ({ content, finishReason: 'stop' });
  const begin = calls(1, 'begin_library', { reason: '缺少驱动' });
  const stage = calls(2, 'stage_library', { name: '灯', description: 'd', blocks: [library_block(type)] });

  // Runs the replies through the task loop over the library tools; answers the requests it sent.
  async function run(replies: ModelReply[]) {
    const { tool_host } = host([true]);
    const session = new_library_session(false, tool_host.uuid);
    const requests: TaskRequest[] = [];
    const task: TaskHost = {
      send: async (request) => {
        requests.push(structuredClone(request));
        return replies.shift()!;
      },
      tools: () => by_name(library_tools(tool_host, session, () => {}, true)),
      check: () => {},
      step: () => {},
      redact: (text) => text,
      staged: () => ({ nodes: 0, edits: 0, libraryBlocks: session.draft?.blocks.length ?? 0, installedLibraries: session.installed.length }),
    };
    await run_agent_task(task, { userMessage: 'u', contextJson: '{}', systemPrompt: 'p' });
    return requests;
  }
  const last_user = (request: TaskRequest) => request.historyMessages.filter((message) => message.role === 'user').at(-1)?.content;

  it('goes on after the install without the rounds that only drafted it, and is sent back once to use it', async () => {
    const requests = await run([begin, stage, calls(3, 'submit_library'), text('done'), text('done')]);
    const called = requests[3].historyMessages.filter((message) => message.role === 'tool').map((message) => message.name);
    expect(called).toEqual(['begin_library', 'submit_library']);
    expect(last_user(requests[4])).toBe(k_submit_staged);
  });

  it('is sent back to submit a draft it left unsubmitted', async () => {
    const requests = await run([begin, stage, text('done'), text('done')]);
    expect(last_user(requests[3])).toBe(k_submit_library_draft);
  });
});
