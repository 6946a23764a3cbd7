import { beforeAll, describe, expect, it } from 'vitest';

import type { CandidateAnswer } from '../../core/ai/agent/candidate_compile';
import { parse_board_text } from '../../core/board_text/board_text';
import { TaskFinish } from '../../core/ai/agent/task_loop';
import { k_scope_fixed, k_scope_no_graph } from '../../core/ai/agent/repair_scope';
import { contract_sha256, validate_acceptance_plan } from '../../core/ai/behavior/acceptance_plan';
import { build_redactor } from '../../core/ai/redaction';
import { loadWorkspace, prepareBlocks } from '../arduino';
import { compiles_exhausted_text, k_continue_instead, new_agent_session, workspace_tools, type AgentToolHost } from './agent_tools';
import { serialise_workspace } from './staging';

beforeAll(() => prepareBlocks());

const pin = (value: string) => ({ shadow: { type: 'board_pin_selector', fields: { PIN: value } } });

function setup(answers: Partial<CandidateAnswer>[]) {
  const workspace = loadWorkspace({
    blocks: { languageVersion: 0, blocks: [{ type: 'controls_loop_custom', id: 'loop', inputs: { DO: { block: { type: 'io_digital_write', id: 'w1', inputs: { PIN: pin('13') } } } } }] },
  });
  const compiled: string[] = [];
  const host: AgentToolHost = {
    workspace: () => workspace,
    board: parse_board_text('arduino:avr:uno'),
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
    await expect(again('propose_change', append)).rejects.toThrow(compiles_exhausted_text());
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
    const plan = (await run('read_staged_plan', { keys: ['y', 'gone'] })) as { nodes: unknown[]; placements: { node: string; edit: number }[] };
    expect(plan.nodes).toEqual([node('y'), { key: 'gone', missing: true }]);
    expect(plan.placements).toEqual([{ action: 'append', blockId: 'w1', node: 'x', edit: 0 }]);
    const code = (await run('read_staged_code', {})) as { code: string; scope: string };
    expect(code.scope).toBe('staged-candidate');
    expect(code.code).not.toContain('@zarn:v1');
    await expect(run('propose_change', { summary: 'two', edits: [] })).rejects.toThrow('还有1个暂存节点未进入方案');
  });
});

// A task whose workspace holds a secret text, with the redactor's placeholders and the behaviour check.
function checked_setup(compiles = true, behavior?: AgentToolHost['behavior']) {
  const workspace = loadWorkspace({
    blocks: {
      languageVersion: 0,
      blocks: [
        {
          type: 'controls_loop_custom',
          id: 'loop',
          inputs: {
            DO: {
              block: {
                type: 'serial_println',
                id: 'say',
                inputs: { CONTENT: { shadow: { type: 'text', id: 'secret', fields: { TEXT: 'hunter22' } } } },
                next: { block: { type: 'io_digital_write', id: 'w1', inputs: { PIN: { shadow: { type: 'board_pin_selector', id: 'w1pin', fields: { PIN: '13' } } } } } },
              },
            },
          },
        },
      ],
    },
  });
  const redactor = build_redactor('', { known: [], mark: '[local path]' }, [{ name: 'wifi_password', value: 'hunter22' }]);
  const compiled: string[] = [];
  const host: AgentToolHost = {
    workspace: () => workspace,
    board: parse_board_text('arduino:avr:uno'),
    autoApply: false,
    restore: (text) => redactor.restore(text),
    compile: async (code) => {
      compiled.push(code);
      return { alias: null, artifactCount: compiles ? 1 : 0, firmware: null, log: compiles ? '' : 'sketch.ino:1:1: error: no', memberIdentity: 'members', ok: compiles, runId: 'r', sourceSha256: '' };
    },
    behavior:
      behavior ??
      (async () => {
        throw new Error('no behaviour check in this test');
      }),
    step: () => {},
  };
  const session = new_agent_session();
  const run = async (name: string, args: Record<string, unknown>) => {
    const tool = workspace_tools(host, session).get(name);
    if (!tool) throw new Error(`not offered: ${name}`);
    return tool.run(args);
  };
  return { workspace, session, run, compiled, redactor };
}

const plan_of = (assertion: Record<string, unknown>, inputs: unknown[] = []) => ({
  version: 1,
  requirements: [{ id: 'led', text: 'D13 blinks', method: 'simulation' }],
  scenarios: [{ id: 'blink', name: 'blink', durationMs: 1000, inputs, assertions: [{ id: 'a1', requirement: 'led', kind: 'edges', pin: 'D13', fromMs: 0, toMs: 1000, ...assertion }] }],
});

describe('bad input the model sends', () => {
  it('is refused with the text the model reads, leaves the workspace alone and starts no compile', async () => {
    const node = (key: string, extra: Record<string, unknown> = {}) => ({ key, type: 'io_digital_write', ...extra });
    const chain = Array.from({ length: 181 }, (_, index) => node(`n${index}`, index < 180 ? { next: `n${index + 1}` } : {}));
    const rows: [string, [string, Record<string, unknown>][], string][] = [
      ['an altered placeholder', [['propose_change', { summary: 's', edits: [{ action: 'set_field', blockId: 'secret', field: 'TEXT', value: '__ZARN_PRIVATE_7__' }] }]], '私密值占位符被修改，请重新生成'],
      [
        'a node graph with a cycle',
        [['stage_blocks', { summary: 's', nodes: [node('a', { next: 'b' }), node('b', { next: 'a' })], placements: [{ action: 'append', blockId: 'w1', node: 'a' }] }]],
        '积木连接存在环：a',
      ],
      ['a second loop root', [['propose_change', { summary: 's', edits: [{ action: 'add_top', block: { type: 'controls_loop_custom' } }] }]], '工程只能有一个 controls_loop_custom'],
      [
        'more than 180 new blocks',
        [
          ['stage_blocks', { summary: 's', nodes: chain.slice(0, 40), placements: [] }],
          ['stage_blocks', { summary: 's', nodes: chain.slice(40, 80), placements: [] }],
          ['stage_blocks', { summary: 's', nodes: chain.slice(80, 120), placements: [] }],
          ['stage_blocks', { summary: 's', nodes: chain.slice(120, 160), placements: [] }],
          ['stage_blocks', { summary: 's', nodes: chain.slice(160), placements: [{ action: 'append', blockId: 'w1', node: 'n0' }] }],
        ],
        '展开后的积木过深或超过180个',
      ],
      [
        'more than 256 staged nodes',
        Array.from({ length: 7 }, (_, segment): [string, Record<string, unknown>] => [
          'stage_blocks',
          { summary: 's', nodes: Array.from({ length: 40 }, (_, index) => node(`s${segment}_${index}`)), placements: [] },
        ]),
        '修改方案过大，请分成几个步骤',
      ],
      [
        'a plan that weakens the fixed one',
        [
          ['set_acceptance_plan', plan_of({ min: 3, max: 5 })],
          ['set_acceptance_plan', plan_of({ min: 0, max: 5 })],
        ],
        '验收条件已固定，不能删改断言、降低标准或改成未验证来通过；请修复工程。需求确有变化时由用户另开任务。',
      ],
      [
        'a scenario without the 0 ms value of an input',
        [['set_acceptance_plan', plan_of({ min: 3, max: 5 }, [{ atMs: 10, pin: 'D2', value: 1 }])]],
        '验收尚未锁定：场景blink缺少外部输入D2在0ms的明确初值。同一固件每个场景都须初始化本计划声明的所有外部输入，不能猜默认电平；请补齐后重新提交完整计划。',
      ],
    ];
    for (const [name, calls, error] of rows) {
      const { run, workspace, compiled } = checked_setup();
      const before = serialise_workspace(workspace);
      await run('read_workspace', {});
      await run('get_block_schema', { type: 'io_digital_write' });
      await run('get_block_schema', { type: 'controls_loop_custom' });
      await run('get_verification_capabilities', {});
      let last = '';
      for (const [tool, args] of calls) {
        try {
          await run(tool, args);
        } catch (caught) {
          last = (caught as Error).message;
        }
      }
      expect(last, name).toBe(error);
      expect(serialise_workspace(workspace), name).toBe(before);
      expect(compiled, name).toEqual([]);
    }
  });
});

describe('what the model writes back', () => {
  it('gets placeholders restored to the private values before staging', async () => {
    const { run, compiled } = checked_setup();
    await run('read_workspace', {});
    const finished = (await run('propose_change', { summary: 's', edits: [{ action: 'set_field', blockId: 'w1pin', field: 'PIN', value: '12' }] })) as TaskFinish;
    expect((finished.preview as { verifiedInputs: unknown }).verifiedInputs).toEqual({ source: expect.stringMatching(/^[0-9a-f]{64}$/), members: 'members' });
    const { run: again, compiled: second, redactor } = checked_setup();
    const page = (await again('read_workspace', { ids: ['secret'] })) as { blocks: { fields: { TEXT: string } }[] };
    const shown = redactor.redact(page.blocks[0].fields.TEXT);
    expect(shown).toBe('__ZARN_PRIVATE_1__');
    await again('propose_change', { summary: 's', edits: [{ action: 'set_field', blockId: 'secret', field: 'TEXT', value: `${shown}!` }] });
    expect(second[0]).toContain('hunter22!');
    expect(compiled.length).toBe(1);
  });

  it('compiles no candidate while the project sources have unsaved edits, and counts no attempt', async () => {
    const { run, session, compiled } = checked_setup();
    await run('read_workspace', {});
    const tools = workspace_tools(
      { workspace: () => loadWorkspace(JSON.parse(serialise_workspace(checked_setup().workspace))), board: parse_board_text('arduino:avr:uno'), autoApply: false, compileBlocked: () => '工程附带文件有未保存的修改，请先保存后再验证', compile: async () => ({}) as never, step: () => {} },
      session,
    );
    await expect(tools.get('propose_change')!.run({ summary: 's', edits: [{ action: 'set_field', blockId: 'w1pin', field: 'PIN', value: '12' }] })).rejects.toThrow('工程附带文件有未保存的修改，请先保存后再验证');
    expect([session.attempts, compiled.length]).toEqual([0, 0]);
  });

  it('may not change anything in an explanation task', async () => {
    const { run, session } = checked_setup();
    const explain = workspace_tools({ workspace: () => loadWorkspace({}), board: parse_board_text('arduino:avr:uno'), autoApply: false, explain: true, compile: async () => ({}) as never, step: () => {} }, session);
    for (const name of ['stage_blocks', 'stage_changes', 'propose_change']) {
      await expect(Promise.resolve().then(() => explain.get(name)!.run({ summary: 's', edits: [], nodes: [], placements: [] })), name).rejects.toThrow('当前只请求解释，不允许修改');
    }
    const verifying = workspace_tools(
      { workspace: () => loadWorkspace({}), board: parse_board_text('arduino:avr:uno'), autoApply: false, explain: true, compile: async () => ({}) as never, behavior: async () => ({}) as never, step: () => {} },
      { ...session, verificationRead: true },
    );
    await expect(Promise.resolve().then(() => verifying.get('set_acceptance_plan')!.run(plan_of({ min: 3, max: 5 })))).rejects.toThrow('解释模式不建立修改任务验收');
    await expect(run('read_workspace', {})).resolves.toBeTruthy();
  });

  it('keeps the last failed proposal for read_task_feedback', async () => {
    const { session, run } = setup([{ log: "sketch.ino:3:1: error: 'nope' was not declared in this scope\n" }]);
    const offered = () => workspace_tools({ workspace: () => loadWorkspace({}), board: parse_board_text('arduino:avr:uno'), autoApply: false, compile: async () => ({}) as never, step: () => {} }, session);
    expect(offered().has('read_task_feedback')).toBe(false);
    await run('read_workspace', {});
    await run('get_block_schema', { type: 'write_digital' });
    await run('propose_change', append);
    const tool = offered().get('read_task_feedback')!;
    const feedback = (await tool.run({})) as { available: boolean; tool: string; text: string; note: string };
    expect(feedback).toMatchObject({ available: true, tool: 'propose_change', note: '真实历史失败，作为修复资料；不授予编译、安装、应用权限。' });
    expect(JSON.parse(feedback.text).diagnostics[0].message).toContain("'nope' was not declared");
  });
});

describe('the repair scope of a task', () => {
  it('is fixed by a first proposal that sets two fields; a later append or graph is refused', async () => {
    const { run, compiled } = checked_setup(false);
    await run('read_workspace', {});
    await run('get_block_schema', { type: 'io_digital_write' });
    const two = [
      { action: 'set_field', blockId: 'w1pin', field: 'PIN', value: '12' },
      { action: 'set_field', blockId: 'secret', field: 'TEXT', value: 'hi' },
    ];
    const failed = (await run('propose_change', { summary: 's', edits: two })) as { repairScope: { fields: unknown[] } };
    expect(failed.repairScope.fields).toEqual([
      { blockId: 'w1pin', field: 'PIN' },
      { blockId: 'secret', field: 'TEXT' },
    ]);
    const append = { action: 'append', blockId: 'w1', block: { type: 'io_digital_write' } };
    await expect(run('propose_change', { summary: 's', edits: [append] })).rejects.toThrow(k_scope_fixed);
    await expect(run('stage_blocks', { summary: 's', nodes: [{ key: 'a', type: 'io_digital_write' }], placements: [] })).rejects.toThrow(k_scope_no_graph);
    await run('propose_change', { summary: 's', edits: [{ ...two[0], value: '11' }] });
    expect(compiled.length).toBe(2);
  });
});

describe('a task the user asked to continue', () => {
  it('turns its first blocker back into work and ends with the second', async () => {
    const session = new_agent_session();
    const tools = workspace_tools({ workspace: () => loadWorkspace({}), board: parse_board_text('arduino:avr:uno'), autoApply: false, continued: true, compile: async () => ({}) as never, step: () => {} }, session);
    const blocker = tools.get('report_blocker')!;
    expect(await blocker.run({ reason: 'which pin?' })).toEqual({ instruction: k_continue_instead });
    expect(((await blocker.run({ reason: 'which pin?' })) as TaskFinish).text).toBe('本次工程任务尚未完成：which pin?');
  });
});

describe('a behaviour check', () => {
  it('is refused when its result belongs to another plan, code or board', async () => {
    const plan = plan_of({ min: 3, max: 5 });
    const result = (change: object): AgentToolHost['behavior'] => async (contract, _firmware, sourceSha256) =>
      ({ status: 'passed', contractSha256: contract_sha256(contract), sourceSha256, firmwareSha256: 'f', fqbn: 'arduino:avr:uno', elapsedMs: 5, checks: [], engine: 'avr8js-0.21.1', hardware: false, ...change }) as never;
    for (const [change, outcome] of [
      [{ contractSha256: 'other' }, '行为验证身份不一致'],
      [{ fqbn: 'arduino:avr:nano' }, '行为验证身份不一致'],
      [{}, ''],
    ] as const) {
      const { run } = checked_setup(true, result(change));
      await run('read_workspace', {});
      await run('get_verification_capabilities', {});
      await run('set_acceptance_plan', plan);
      const proposing = run('propose_change', { summary: 's', edits: [{ action: 'set_field', blockId: 'w1pin', field: 'PIN', value: '12' }] });
      if (outcome) await expect(proposing, JSON.stringify(change)).rejects.toThrow(outcome);
      else expect(((await proposing) as TaskFinish).text).toContain('固定场景的固件指令模拟通过');
    }
  });
});

describe('the diagnostics of a failed candidate', () => {
  it('point at the block and its label through the source map of the trusted alias', async () => {
    let line = 0;
    const { run: mapped } = (() => {
      const workspace = loadWorkspace({
        blocks: { languageVersion: 0, blocks: [{ type: 'controls_loop_custom', id: 'loop', inputs: { DO: { block: { type: 'io_digital_write', id: 'w1', inputs: { PIN: pin('13') } } } } }] },
      });
      const host: AgentToolHost = {
        workspace: () => workspace,
        board: parse_board_text('arduino:avr:uno'),
        autoApply: false,
        compile: async (code) => {
          line = code.split('\n').findIndex((text) => text.includes('digitalWrite(12')) + 1;
          return {
            alias: { schemaVersion: 1, status: 'trusted', runId: 'r', sourceSha256: '', basename: 'sketch_abc.ino' },
            artifactCount: 0,
            firmware: null,
            log: `/tmp/build/sketch_abc.ino:${line}:3: error: 'nope' was not declared in this scope\n`,
            memberIdentity: '',
            ok: false,
            runId: 'r',
            sourceSha256: '',
          };
        },
        step: () => {},
      };
      const tools = workspace_tools(host, new_agent_session());
      return { run: async (name: string, args: Record<string, unknown>) => tools.get(name)!.run(args) };
    })();
    await mapped('read_workspace', {});
    await mapped('get_block_schema', { type: 'write_digital' });
    const failed = (await mapped('propose_change', append)) as { diagnostics: { blockType?: string; label?: string; line: number }[] };
    expect(line).toBeGreaterThan(0);
    expect(failed.diagnostics[0]).toMatchObject({ line, blockType: 'write_digital' });
    expect(failed.diagnostics[0].label).toContain('12');
  });

  it('will not carry a simulated plan over to a board that cannot be simulated', async () => {
    const session = new_agent_session();
    session.acceptance = validate_acceptance_plan(plan_of({ min: 3, max: 5 }));
    const workspace = loadWorkspace({ blocks: { languageVersion: 0, blocks: [{ type: 'controls_loop_custom', id: 'loop' }] } });
    session.observed.add('loop');
    session.checkedTypes.add('io_digital_write');
    const tools = workspace_tools({ workspace: () => workspace, board: parse_board_text('esp32:esp32:esp32'), autoApply: false, compile: async () => ({}) as never, step: () => {} }, session);
    await expect(tools.get('propose_change')!.run({ summary: 's', edits: [{ action: 'append', blockId: 'loop', input: 'DO', block: { type: 'io_digital_write' } }] })).rejects.toThrow(
      '当前板卡配置不支持草稿中的模拟验收；不能沿用其他板卡的模拟结论，请按当前目标重新建立任务。',
    );
  });
});
