import { describe, expect, it } from 'vitest';

import { check_resume_identity, check_saved_task, k_identity_changed, keeps_draft, task_draft, type DraftState } from './task_draft';
import { error_of } from './agent_test_support';

const identity = { workspaceSha256: 'a'.repeat(64), target: '{"fqbn":"arduino:avr:uno"}', libraries: '[]' };
const state: DraftState = {
  plan: ['read', 'write'],
  acceptance: null,
  pendingReason: null,
  edits: [{ action: 'set_field', blockId: 'w1', field: 'PIN', value: '12' }, { action: 'append', blockId: 'w1', block: { type: 'io_digital_write' } }],
  variables: [],
  nodes: [{ key: 'n', type: 'io_digital_write' }],
  placements: [{ action: 'append', blockId: 'w1', node: 'n', edit: 1 } as never],
  checkedTypes: ['io_digital_write'],
  observed: ['w1'],
  lastFailure: null,
  repairScope: null,
  attempts: 2,
};
const draft = (status: 'working' | 'ready' | 'paused' = 'paused') => task_draft('t1', status, 'move the LED', identity, state, 5);

describe('task drafts', () => {
  it('are kept only for coding work that began, and a ready one owes no attempts', () => {
    const idle: DraftState = { ...state, plan: [], edits: [], nodes: [], placements: [], attempts: 0 };
    expect(keeps_draft(false, idle)).toBe(false);
    expect(keeps_draft(true, state)).toBe(false);
    expect(keeps_draft(false, state)).toBe(true);
    expect(draft('ready').projectAttempts).toBe(0);
    expect(draft().projectAttempts).toBe(2);
    expect('pendingReason' in draft() || 'acceptance' in draft() || 'lastFailure' in draft()).toBe(false);
  });

  it('resume only after the checks of a saved task', () => {
    const good = draft();
    expect(check_saved_task(good)).toBe(good);
    const rows: [string, object, string][] = [
      ['version', { version: 2 }, '已保存任务格式无效，原记录保留'],
      ['workspace digest', { workspaceSha256: 'xyz' }, '已保存任务格式无效，原记录保留'],
      ['missing list', { observed: undefined }, '已保存任务缺少必要数据'],
      ['empty pending reason', { pendingReason: '' }, '已保存任务的待确认项无效'],
      ['four attempts', { projectAttempts: 4 }, '已保存任务超出预算'],
      ['repeated checked type', { checkedTypes: ['io_digital_write', 'io_digital_write'] }, '已保存任务超出预算'],
      ['unchecked node type', { nodes: [{ key: 'n', type: 'servo' }] }, '恢复节点缺少已核对类型'],
      ['placement past the edits', { placements: [{ node: 'n', edit: 2 }] }, '恢复放置顺序无效'],
      ['unread target', { observed: ['other'] }, '恢复编辑缺少已读取的目标'],
      ['failure of another tool', { lastFailure: { tool: 'stage_blocks', result: {}, note: 'n' } }, '恢复失败资料无效'],
      ['scope of another workspace', { nodes: [], placements: [], repairScope: { version: 1, mode: 'fields', workspaceSha256: 'b'.repeat(64), fields: [{ blockId: 'w1', field: 'PIN' }] } }, '恢复修复范围与工程或已读目标不一致'],
      ['scope with a graph', { repairScope: { version: 1, mode: 'fields', workspaceSha256: 'a'.repeat(64), fields: [{ blockId: 'w1', field: 'PIN' }] } }, '字段修复范围不能恢复结构或库草稿'],
      ['an invalid acceptance plan', { acceptance: { version: 1, requirements: [], scenarios: [] } }, '验收条件需要1–24项'],
    ];
    for (const [name, change, message] of rows) expect(error_of(() => check_saved_task({ ...good, ...change })), name).toBe(message);
  });

  it('resume only on the same workspace, target and libraries', () => {
    expect(() => check_resume_identity(draft(), identity)).not.toThrow();
    for (const change of [{ workspaceSha256: 'b'.repeat(64) }, { target: '{"fqbn":"arduino:avr:nano"}' }, { libraries: '[["lib","0"]]' }]) {
      expect(error_of(() => check_resume_identity(draft(), { ...identity, ...change }))).toBe(k_identity_changed);
    }
  });
});
