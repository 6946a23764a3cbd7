import { beforeAll, describe, expect, it } from 'vitest';

import type { CandidateAnswer } from '../../core/ai/agent/candidate_compile';
import { TaskFinish } from '../../core/ai/agent/task_loop';
import { loadWorkspace, prepareBlocks } from '../arduino';
import { k_compiles_exhausted, new_agent_session, workspace_tools, type AgentToolHost } from './agent_tools';

beforeAll(() => prepareBlocks());

const pin = (value: string) => ({ shadow: { type: 'board_pin_selector', fields: { PIN: value } } });

function setup(answers: Partial<CandidateAnswer>[]) {
  const workspace = loadWorkspace({
    blocks: { languageVersion: 0, blocks: [{ type: 'controls_loop_custom', id: 'loop', inputs: { DO: { block: { type: 'io_digital_write', id: 'w1', inputs: { PIN: pin('13') } } } } }] },
  });
  const compiled: string[] = [];
  const host: AgentToolHost = {
    workspace: () => workspace,
    fqbn: 'arduino:avr:uno',
    autoApply: false,
    compile: async (code) => {
      compiled.push(code);
      return { alias: null, artifactCount: 0, firmware: null, log: '', memberIdentity: '', ok: false, runId: 'r', sourceSha256: '', ...answers.shift() };
    },
    step: () => {},
  };
  const session = new_agent_session();
  const tools = workspace_tools(host, session);
  const run = async (name: string, args: Record<string, unknown>) => tools.get(name)!.run(args);
  return { workspace, session, run, compiled };
}

const append = { summary: 'add', edits: [{ action: 'append', blockId: 'w1', block: { type: 'write_digital', inputs: { PIN: pin('12') } } }] };

describe('workspace tools', () => {
  it('reads the live blocks, which become targets, and refuses unread ones', async () => {
    const { run, session } = setup([]);
    await expect(run('propose_change', append)).rejects.toThrow('请先使用 read_workspace 读取目标积木');
    const page = (await run('read_workspace', { ids: ['w1'] })) as { blocks: { id: string; type: string; parentId: string }[] };
    expect(page.blocks.map(({ id, type, parentId }) => [id, type, parentId])).toEqual([['w1', 'io_digital_write', 'loop']]);
    expect(session.observed.has('w1')).toBe(true);
    await expect(run('read_workspace', { ids: ['ghost'] })).rejects.toThrow('目标积木不存在：ghost');
    await expect(run('propose_change', append)).rejects.toThrow('请先查询 write_digital 的 get_block_schema');
  });

  it('returns a failed compile with its diagnostics, finishes with a compiled proposal and stops after three failures', async () => {
    const error = { log: "sketch.ino:3:1: error: 'nope' was not declared in this scope\n" };
    const { run, workspace, compiled } = setup([error, { ok: true, artifactCount: 2 }, error, error, error]);
    await run('read_workspace', {});
    await run('get_block_schema', { type: 'write_digital' });
    const failed = (await run('propose_change', append)) as { compiled: boolean; repairsRemaining: number; diagnostics: { message: string }[] };
    expect(failed.compiled).toBe(false);
    expect(failed.repairsRemaining).toBe(2);
    expect(failed.diagnostics[0].message).toContain("'nope' was not declared");
    expect(compiled[0]).toContain('digitalWrite(12');

    const before = JSON.stringify(workspace.getAllBlocks(false).map((block) => block.id));
    const finished = await run('propose_change', append);
    expect(finished).toBeInstanceOf(TaskFinish);
    expect((finished as TaskFinish).text).toBe('add\n候选方案本地编译通过，尚未应用；功能行为和真机效果仍待验证。');
    expect(JSON.stringify(workspace.getAllBlocks(false).map((block) => block.id))).toBe(before);

    const { run: again } = setup([error, error, error]);
    await again('read_workspace', {});
    await again('get_block_schema', { type: 'write_digital' });
    await again('propose_change', append);
    await again('propose_change', append);
    await expect(again('propose_change', append)).rejects.toThrow(k_compiles_exhausted);
  });

  it('stages flat node graphs, refuses a cycle, and will not propose nodes left unplaced', async () => {
    const { run, session } = setup([{ ok: true, artifactCount: 2 }]);
    await run('read_workspace', {});
    await run('get_block_schema', { type: 'write_digital' });
    const node = (key: string, next?: string) => ({ key, type: 'write_digital', inputs: {}, ...(next ? { next } : {}) });
    await expect(
      run('stage_blocks', { summary: 'loop', nodes: [node('a', 'b'), node('b', 'a')], placements: [{ action: 'append', blockId: 'w1', node: 'a' }] }),
    ).rejects.toThrow('积木连接存在环：a');
    expect(session.stagedEdits).toEqual([]);
    await run('stage_blocks', { summary: 'two', nodes: [node('x', 'y'), node('y'), node('z')], placements: [] });
    await expect(run('propose_change', { summary: 'two', edits: [] })).rejects.toThrow('还有3个暂存节点未进入方案');
    const staged = (await run('stage_blocks', { summary: 'two', nodes: [], placements: [{ action: 'append', blockId: 'w1', node: 'x' }] })) as { addedBlocks: number };
    expect(staged.addedBlocks).toBe(2);
    await expect(run('propose_change', { summary: 'two', edits: [] })).rejects.toThrow('还有1个暂存节点未进入方案');
  });
});
