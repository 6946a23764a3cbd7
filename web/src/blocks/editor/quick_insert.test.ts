import * as Blockly from 'blockly/core';
import { beforeAll, describe, expect, it } from 'vitest';

import { prepareBlocks } from '../arduino';
import { registerBlockCatalogue } from '../catalogue/index';
import { compatibleTypes, connectAtTarget, connectionProfiles, endPoint, insertPoints, launcherPlace, menuPlace, placeInArea, type InsertPoint } from './quick_insert';

beforeAll(() => {
  prepareBlocks();
  registerBlockCatalogue();
});

const k_types = ['logic_boolean', 'math_number', 'control_delay', 'controls_flow_statements', 'controls_if', 'no_such_block'];

function load(blocks: object[]) {
  const workspace = new Blockly.Workspace();
  Blockly.serialization.workspaces.load({ blocks: { languageVersion: 0, blocks } }, workspace);
  return workspace;
}

const point = (workspace: Blockly.Workspace, id: string, kind: InsertPoint['kind'], index = 0) =>
  insertPoints(workspace.getBlockById(id)!, 'en-US').filter((found) => found.kind === kind)[index];

describe('quick insert at a connection', () => {
  it('lists the open connections of a block with their labels', () => {
    const workspace = load([
      { type: 'controls_if', id: 'if', inputs: { DO0: { block: { type: 'control_delay', id: 'd' } } }, next: { block: { type: 'control_delay', id: 'after' } } },
    ]);
    const points = insertPoints(workspace.getBlockById('if')!, 'en-US');
    expect(points.map(({ kind, label, occupied }) => ({ kind, label, occupied }))).toEqual([
      { kind: 'value', label: 'if · Condition', occupied: false },
      { kind: 'statement', label: 'do', occupied: true },
      { kind: 'statement', label: 'Insert before the block below', occupied: true },
    ]);
    expect(insertPoints(workspace.getBlockById('after')!, 'zh-CN').at(-1)?.label).toBe('在后面添加');
  });

  it('offers only the types whose connection fits', () => {
    const workspace = load([{ type: 'controls_if', id: 'if', inputs: { DO0: { block: { type: 'control_delay', id: 'd' } } } }]);
    const profiles = connectionProfiles(k_types);
    expect(profiles.has('no_such_block')).toBe(false);
    // The condition takes a Boolean; a number does not fit.
    expect([...compatibleTypes(profiles, point(workspace, 'if', 'value'))]).toEqual(['logic_boolean']);
    // Between statements only blocks with a next connection fit; after the last one any statement does.
    expect([...compatibleTypes(profiles, point(workspace, 'if', 'statement', 0))].sort()).toEqual(['control_delay', 'controls_if']);
    expect([...compatibleTypes(profiles, point(workspace, 'd', 'statement'))].sort()).toEqual(['control_delay', 'controls_flow_statements', 'controls_if']);
  });

  it('replaces a shadow at a value input and deletes it', () => {
    const workspace = load([{ type: 'control_delay', id: 'd', inputs: { TIME: { shadow: { type: 'math_number', id: 'sh' } } } }]);
    const block = workspace.newBlock('math_number');
    connectAtTarget(workspace, block, point(workspace, 'd', 'value'), 'en-US');
    expect(workspace.getBlockById('d')!.getInputTargetBlock('TIME')).toBe(block);
    expect(workspace.getBlockById('sh')).toBeNull();
  });

  it('moves the statements at an occupied input below the new block', () => {
    const workspace = load([{ type: 'controls_if', id: 'if', inputs: { DO0: { block: { type: 'control_delay', id: 'old' } } } }]);
    const block = workspace.newBlock('control_delay');
    connectAtTarget(workspace, block, point(workspace, 'if', 'statement'), 'en-US');
    expect(workspace.getBlockById('if')!.getInputTargetBlock('DO0')).toBe(block);
    expect(block.getNextBlock()?.id).toBe('old');
  });

  it.each([
    ['a block without a next connection between statements', 'controls_flow_statements', 'statement', 'This block cannot be inserted between statements'],
    ['a value block at a statement input', 'math_number', 'statement', 'This block cannot connect here'],
    ['a number at a Boolean input', 'math_number', 'value', 'This block cannot connect here'],
  ])('refuses %s and leaves the workspace as it was', (_name, type, kind, message) => {
    const workspace = load([{ type: 'controls_if', id: 'if', inputs: { DO0: { block: { type: 'control_delay', id: 'old' } } } }]);
    const block = workspace.newBlock(type);
    expect(() => connectAtTarget(workspace, block, point(workspace, 'if', kind as InsertPoint['kind']), 'en-US')).toThrow(message);
    expect(block.isDeadOrDying()).toBe(true);
    expect(workspace.getBlockById('if')!.getInputTargetBlock('DO0')?.id).toBe('old');
    expect(workspace.getAllBlocks(false).map((found) => found.id).sort()).toEqual(['if', 'old']);
  });

  it('refuses a target whose block has gone', () => {
    const workspace = load([{ type: 'control_delay', id: 'd' }]);
    const target = point(workspace, 'd', 'statement');
    workspace.getBlockById('d')!.dispose(false);
    expect(() => connectAtTarget(workspace, workspace.newBlock('control_delay'), target, 'zh-CN')).toThrow('插入位置已经变化，请重新点一次 +');
    expect(workspace.getAllBlocks(false)).toEqual([]);
  });
});

describe('quick insert without a chosen target', () => {
  const loop = (body: object | null) => ({ type: 'controls_loop_custom', id: 'loop', ...(body ? { inputs: { DO: { block: body } } } : {}) });
  // Where the new block lands: the block it follows, or the block and input it fills; null for nowhere.
  const landing = (block: Blockly.Block) => {
    const parent = block.getParent();
    if (!parent) return null;
    const input = parent.getInputWithBlock(block);
    return input ? `${parent.id}.${input.name}` : `after ${parent.id}`;
  };
  it.each([
    { selected: 'the empty loop', blocks: [loop(null)], id: 'loop', type: 'control_delay', lands: 'loop.DO' },
    { selected: 'a loop with two statements', blocks: [loop({ type: 'control_delay', id: 'a', next: { block: { type: 'control_delay', id: 'b' } } })], id: 'loop', type: 'control_delay', lands: 'after b' },
    { selected: 'a statement with one below it', blocks: [loop({ type: 'control_delay', id: 'a', next: { block: { type: 'control_delay', id: 'b' } } })], id: 'a', type: 'control_delay', lands: 'after a' },
    { selected: 'an if, for a Boolean', blocks: [{ type: 'controls_if', id: 'if' }], id: 'if', type: 'logic_boolean', lands: 'if.IF0' },
    { selected: 'a delay, for a number over its shadow', blocks: [{ type: 'control_delay', id: 'd', inputs: { TIME: { shadow: { type: 'math_number', id: 'sh' } } } }], id: 'd', type: 'math_number', lands: 'd.TIME' },
    { selected: 'an if, for a number it has no input for', blocks: [{ type: 'controls_if', id: 'if' }], id: 'if', type: 'math_number', lands: null },
  ])('puts a $type at the end of $selected', ({ blocks, id, type, lands }) => {
    const workspace = load(blocks);
    const target = endPoint(workspace.getBlockById(id)!, connectionProfiles([type]).get(type), 'en-US');
    if (lands === null) return expect(target).toBeNull();
    const block = workspace.newBlock(type);
    connectAtTarget(workspace, block, target!, 'en-US');
    expect(landing(block)).toBe(lands);
  });
});

describe('quick insert placement', () => {
  const area = { width: 800, height: 600 };
  it('keeps buttons inside the editor area and drops far-off ones', () => {
    expect(placeInArea(10, 300, area)).toEqual({ left: 24, top: 300 });
    expect(placeInArea(-30, 300, area)).toBeNull();
    expect(placeInArea(820, 610, area)).toEqual({ left: 776, top: 576 });
    expect(launcherPlace({ right: 400, top: 100, height: 40 }, area)).toEqual({ left: 416, top: 120 });
  });

  it('opens the target menu below the launcher, or above it near the bottom', () => {
    expect(menuPlace({ left: 416, top: 120 }, 3, area)).toEqual({ left: 206, top: 144, width: 210 });
    expect(menuPlace({ left: 100, top: 520 }, 3, area)).toEqual({ left: 8, top: 345, width: 210 });
  });
});
