import * as Blockly from 'blockly/core';
import { beforeAll, describe, expect, it } from 'vitest';

import { error_of } from '../../core/ai/agent/agent_test_support';
import { loadWorkspace, prepareBlocks } from '../arduino';
import { apply_proposal, build_proposal, expand_node, serialise_workspace, undo_proposal, type Plan, type StagedNode } from './staging';

beforeAll(() => prepareBlocks());

const pin = (value: string, id?: string) => ({ shadow: { type: 'board_pin_selector', fields: { PIN: value }, ...(id ? { id } : {}) } });
const write = (id: string, at: string, next?: object) => ({ type: 'io_digital_write', id, inputs: { PIN: pin(at, `${id}pin`) }, ...(next ? { next: { block: next } } : {}) });

function project(): string {
  const workspace = loadWorkspace({
    blocks: { languageVersion: 0, blocks: [{ type: 'controls_loop_custom', id: 'loop', x: 10, y: 10, inputs: { DO: { block: write('w1', '12', write('w2', '13', { type: 'serial_println', id: 's1' })) } } }] },
  });
  const text = serialise_workspace(workspace);
  workspace.dispose();
  return text;
}

const knowledge = {
  checkedTypes: new Set(['io_digital_write', 'board_pin_selector', 'controls_loop_custom', 'math_number']),
  observed: new Set(['loop', 'w1', 'w2', 'w1pin', 's1']),
};

const plan = (edits: Plan['edits']): Plan => ({ summary: 'change', edits });

describe('proposals checked on a scratch copy', () => {
  it('lists added, removed and changed blocks and leaves the source state alone', () => {
    const before = project();
    const proposal = build_proposal(
      before,
      plan([
        { action: 'append', blockId: 'w1', block: { type: 'io_digital_write', inputs: { PIN: pin('7') } } },
        { action: 'remove', blockId: 'w2' },
      ]),
      knowledge,
    );
    expect(proposal.before).toBe(before);
    expect(proposal.removed).toBe(2); // w2 and its pin shadow
    expect(proposal.added).toBe(2);
    const after = loadWorkspace(JSON.parse(proposal.after));
    const chain = after.getBlockById('w1')!.getNextBlock()!;
    expect(chain.getInputTargetBlock('PIN')!.getFieldValue('PIN')).toBe('7');
    expect(chain.getNextBlock()?.id).toBe('s1');
    expect(proposal.changes.find((change) => change.id === 's1')?.kind).toBe('changed');
    after.dispose();
  });

  it('refuses bad plans with the texts the model reads', () => {
    const before = project();
    const rows: [string, Plan, string][] = [
      ['unknown field', plan([{ action: 'set_field', blockId: 'w1', field: 'X', value: 1 }]), '积木 io_digital_write 没有可编辑字段 X'],
      ['same value', plan([{ action: 'set_field', blockId: 'w1pin', field: 'PIN', value: '12' }]), '这个方案没有改变任何积木'],
      ['unread target', plan([{ action: 'remove', blockId: 'ghost' }]), '请先使用 read_workspace 读取目标积木'],
      ['unchecked type', plan([{ action: 'add_top', block: { type: 'controls_setup_custom' } }]), '请先查询 controls_setup_custom 的 get_block_schema'],
      ['second loop root', plan([{ action: 'add_top', block: { type: 'controls_loop_custom' } }]), '工程只能有一个 controls_loop_custom'],
      ['prototype key', plan([{ action: 'append', blockId: 'w1', block: JSON.parse('{"type":"io_digital_write","__proto__":{}}') }]), '修改方案参数格式错误'],
      ['no edits', plan([]), '每次修改需要 1–40 个操作'],
      ['rejected value', plan([{ action: 'set_field', blockId: 's1', field: 'new_line', value: 'x' }]), '字段 new_line 不接受值 "x"'],
    ];
    for (const [name, bad, error] of rows) {
      expect(error_of(() => build_proposal(before, bad, knowledge)), name).toBe(error);
    }
    const many = Array.from({ length: 181 }, () => ({ type: 'io_digital_write' }));
    const chain = many.reduceRight<object | undefined>((next, block) => ({ ...block, ...(next ? { next: { block: next } } : {}) }), undefined);
    expect(error_of(() => build_proposal(before, plan([{ action: 'append', blockId: 'w2', block: chain as never }]), knowledge))).toBe(
      '展开后的积木过深或超过180个',
    );
  });

  it('expands flat nodes and refuses a cycle by its key', () => {
    const nodes = new Map<string, StagedNode>([
      ['a', { key: 'a', type: 'io_digital_write', next: 'b' }],
      ['b', { key: 'b', type: 'io_digital_write', next: 'a' }],
      ['c', { key: 'c', type: 'io_digital_write', next: 'd' }],
      ['d', { key: 'd', type: 'io_digital_write' }],
    ]);
    expect(error_of(() => expand_node(nodes, 'a'))).toBe('积木连接存在环：a');
    expect(error_of(() => expand_node(nodes, 'x'))).toBe('找不到节点：x');
    expect(expand_node(nodes, 'c')).toEqual({ type: 'io_digital_write', next: { block: { type: 'io_digital_write' } } });
  });
});

describe('applying a proposal', () => {
  it('changes exactly the proposed fields as one undoable step', () => {
    const workspace = loadWorkspace(JSON.parse(project()));
    const proposal = build_proposal(serialise_workspace(workspace), plan([{ action: 'remove', blockId: 'w2' }]), knowledge);
    const applied = apply_proposal(workspace, proposal);
    expect(workspace.getBlockById('w2')).toBeNull();
    expect(workspace.getUndoStack()).toEqual([applied]);
    expect(undo_proposal(workspace, applied)).toBe(true);
    expect(serialise_workspace(workspace)).toBe(proposal.before);
    workspace.dispose();
  });

  it('refuses a workspace that changed since the proposal and keeps it', () => {
    const workspace = loadWorkspace(JSON.parse(project()));
    const proposal = build_proposal(serialise_workspace(workspace), plan([{ action: 'remove', blockId: 'w2' }]), knowledge);
    Blockly.Events.disable();
    workspace.getBlockById('loop')!.moveBy(5, 0);
    Blockly.Events.enable();
    const moved = serialise_workspace(workspace);
    expect(error_of(() => apply_proposal(workspace, proposal))).toBe('生成方案后工程已有变化，请重新生成，避免覆盖你的修改');
    expect(serialise_workspace(workspace)).toBe(moved);
    workspace.dispose();
  });
});
