import { describe, expect, it } from 'vitest';

import { failed_behavior } from './agent_test_support';
import { behavior_text, validation_text } from './task_records';

describe('task records in the feed', () => {
  it('say which attempt compiled and where a diagnostic points', () => {
    const failed = validation_text({ attempt: 2, scope: 'project', ok: false, elapsedMs: 1234, diagnostics: [{ message: "error: 'x' was not declared", label: '数字输出 13' }], log: 'full log' });
    expect(failed.split('\n').slice(0, 2)).toEqual(['验证记录：工程 第 2 次 编译未通过 · 1.2 秒', "error: 'x' was not declared（积木：数字输出 13）"]);
    expect(validation_text({ attempt: 1, scope: 'project', ok: false, elapsedMs: 10, diagnostics: [], log: 'linker said no' })).toContain('linker said no');
  });

  it('list the assertions of a behaviour check', () => {
    const text = behavior_text(failed_behavior([{ scenario: 'steady', id: 'a1', requirement: 'out', ok: false, expected: 'D12在100–600ms变化0–0次', actual: '窗口内未始终设置为输出' }]));
    expect(text.split('\n').slice(0, 2)).toEqual(['行为验证记录：未通过 · avr8js-0.21.1 · 0.5 秒', '失败 a1 期望：D12在100–600ms变化0–0次 实际：窗口内未始终设置为输出']);
  });
});
