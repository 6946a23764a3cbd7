import { describe, expect, it } from 'vitest';

import { error_of } from './agent_test_support';
import { check_within_scope, k_scope_fixed, scope_of_plan } from './repair_scope';

// A serialised workspace of one block with a pin and a mode field.
const state = (pin: string, mode = 'OUTPUT', extra: object = {}) =>
  JSON.stringify({ blocks: { languageVersion: 0, blocks: [{ type: 'io_pin_mode', id: 'm1', x: 0, y: 0, fields: { PIN: pin, MODE: mode }, ...extra }] } });
const set = (field: string, value = '12', blockId = 'm1') => ({ action: 'set_field', blockId, field, value });

describe('the repair scope', () => {
  it('is fixed only by a plan that sets fields and no variables', () => {
    const before = state('13');
    expect(scope_of_plan(before, [set('PIN'), set('PIN', '11')], [])?.fields).toEqual([{ blockId: 'm1', field: 'PIN' }]);
    expect(scope_of_plan(before, [set('PIN'), { action: 'remove', blockId: 'm1' }], [])).toBeNull();
    expect(scope_of_plan(before, [set('PIN')], [{ name: 'x' }])).toBeNull();
  });

  it('refuses what a later plan does outside its fields', () => {
    const before = state('13');
    const scope = scope_of_plan(before, [set('PIN')], [])!;
    const rows: [string, Parameters<typeof check_within_scope>[1], string, string, string?][] = [
      ['its own field', [set('PIN')], state('12'), ''],
      ['another field', [set('MODE', 'INPUT')], state('13', 'INPUT'), k_scope_fixed],
      ['a new block', [{ action: 'append', blockId: 'm1' }], state('13'), k_scope_fixed],
      ['a side effect of the field', [set('PIN')], state('12', 'INPUT'), '字段修改引起范围外的结构或状态变化，未送验；请检查积木字段联动，不能把额外变化当作仅改字段。'],
      ['a moved block', [set('PIN')], state('12', 'OUTPUT', { x: 40 }), '字段修改引起范围外的结构或状态变化，未送验；请检查积木字段联动，不能把额外变化当作仅改字段。'],
      ['another workspace', [set('PIN')], state('12'), '修复范围与原工程身份不一致', state('13', 'INPUT')],
    ];
    for (const [name, edits, after, message, other] of rows) {
      expect(error_of(() => check_within_scope(scope, edits, [], other ?? before, after)), name).toBe(message);
    }
    const gone = scope_of_plan(before, [set('PIN', '12', 'ghost')], [])!;
    expect(error_of(() => check_within_scope(gone, [set('PIN', '12', 'ghost')], [], before, before))).toBe('修复范围中的积木不存在');
  });
});
