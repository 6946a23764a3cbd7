import { translator } from '../../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { failed_behavior } from './agent_test_support';
import { agent_text_kind, agent_text_lines, agent_text_parts, parts_text, type TextPart } from './agent_texts';
import { apply_record, compile_record } from './proposal_apply';
import { k_grant_stale, k_not_verified, k_upload_unfinished, upload_repair } from './repair_upload';
import { behavior_text, finish_text, validation_text } from './task_records';
import { compiles_exhausted_text } from '../../../blocks/agent/agent_tools';
import { attempts_exhausted_text, k_calls_exhausted, k_three_cutoffs, over_context_text } from './task_loop';
import { k_identity_changed } from './task_draft';
import { k_compile_timed_out, k_task_timed_out } from './task_host';
import { k_attempts_exhausted, k_library_loaded_step } from '../library/library_tools';
import { k_installing, k_loading, k_not_unloaded, k_validating } from '../library/library_host';
import { k_context_full, k_message_too_long, k_still_over_budget, k_summary_incomplete, k_summary_invalid, k_summary_not_smaller, k_compaction_rounds } from '../context_budget';
import { k_over_context_budget } from '../model_request';
import { k_unmodelled, k_unmodelled_reasons, unmodelled_peripheral } from '../behavior/simulation';
import { k_unchecked_reasons } from '../behavior/behavior_client';

const english = translator('en-US');
const chinese = translator('zh-CN');
const k_han = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;

/** The page's own words of parts: everything but the outside text. */
const own = (parts: readonly TextPart[]) => parts.filter((part) => typeof part === 'string').join('');

const uploaded = await upload_repair({ verified: { source: 's', members: 'm' }, granted: () => true, upload: async () => true, port: () => '/dev/ttyACM0', revoke: () => {} });

// What the agent writes, as its writers produce it.
const k_written = [
  validation_text({ attempt: 2, scope: 'project', ok: false, elapsedMs: 1234, diagnostics: [{ message: "error: 'x' was not declared", label: '数字输出 13' }], log: '' }),
  validation_text({ attempt: 1, scope: 'library', ok: false, elapsedMs: 10, diagnostics: [], log: 'linker said no' }),
  behavior_text(
    failed_behavior([
      { scenario: 'steady', id: 'a1', requirement: 'out', ok: false, expected: 'D12在100–600ms变化0–0次', actual: '窗口内未始终设置为输出' },
      { scenario: 'steady', id: 'a2', requirement: 'out', ok: true, expected: 'D12在50ms输出1', actual: '1' },
      { scenario: 'steady', id: 'a3', requirement: 'out', ok: false, expected: '串口在0–900ms包含"ok"', actual: '(无输出)' },
      // What the board printed is outside text.
      { scenario: 'steady', id: 'a4', requirement: 'out', ok: false, expected: '串口在0–900ms包含"edges"', actual: 'edges13 次' },
      { scenario: 'steady', id: 'a5', requirement: 'out', ok: false, expected: '串口在0–900ms包含"edges"', actual: 'ld\r\nHello World\r\n' },
    ]),
  ),
  apply_record({ added: 1, changed: 1, removed: 0, changes: [{ kind: 'added', before: '', after: 'write 12' }] }, true),
  apply_record({ added: 0, changed: 1, removed: 0, changes: [] }, false),
  compile_record(true),
  compile_record(false),
  uploaded,
  k_not_verified,
  k_grant_stale,
  k_upload_unfinished,
  compiles_exhausted_text(),
  k_calls_exhausted,
  k_three_cutoffs,
  k_identity_changed,
  k_task_timed_out,
  k_compile_timed_out,
  k_attempts_exhausted,
  k_library_loaded_step,
  attempts_exhausted_text('stage_blocks 参数无效'),
  attempts_exhausted_text(null),
  over_context_text(41_000, 30_000),
  '正在隔离试编译 2 个新积木',
  k_validating,
  k_installing,
  k_loading,
  k_not_unloaded,
  '灯 v0.1.0：1个新积木通过结构检查和本地试编译。尚未验证真机。',
  k_summary_incomplete,
  k_context_full,
  k_compaction_rounds,
  k_message_too_long,
  k_summary_invalid,
  k_summary_not_smaller,
  k_still_over_budget,
  k_over_context_budget,
  finish_text('LED 已移到 12 脚。', { autoApply: true, behavior: null }),
  finish_text('把 LED 改到 12 脚', { pendingReason: '接线未确认；请看图', autoApply: false, behavior: null }),
  finish_text('闪烁', { autoApply: false, behavior: { ...failed_behavior([]), status: 'passed' } }),
  finish_text('闪烁', { autoApply: true, behavior: { ...failed_behavior([]), status: 'unsupported', reason: '当前板卡尚无可用指令模拟' } }),
];

// Every reason a behaviour check stops with, as its record and as the verdict under a summary.
const k_stopped_checks = [...Object.values(k_unmodelled_reasons), ...Object.values(k_unchecked_reasons), ...k_unmodelled.map(([, , name]) => unmodelled_peripheral(name))].flatMap(
  (reason) => [
    behavior_text({ ...failed_behavior([]), status: 'unsupported', reason }),
    finish_text('Blink', { autoApply: false, behavior: { ...failed_behavior([]), status: 'unsupported', reason } }),
  ],
);

describe("the agent's texts in the page's language", () => {
  it("show every record the agent writes in English without a Chinese word of the page's own, and in Chinese as written", () => {
    for (const text of k_written) {
      const lines = agent_text_lines(text, english);
      expect(lines, text).not.toBeNull();
      for (const line of lines!) expect(own(line), text).not.toMatch(k_han);
      expect(agent_text_lines(text, chinese)!.map(parts_text).join('\n'), text).toBe(text);
    }
  });

  it('read every reason a behaviour check stops with in the page\'s language, none of it as outside text', () => {
    for (const text of k_stopped_checks) {
      const lines = agent_text_lines(text, english);
      expect(lines, text).not.toBeNull();
      expect(lines!.map(parts_text).join('\n'), text).not.toMatch(k_han);
      expect(agent_text_lines(text, chinese)!.map(parts_text).join('\n'), text).toBe(text);
    }
  });

  it('keep outside text as it came and read the fixed terms', () => {
    expect(agent_text_lines(k_written[0], english)!.map(parts_text)).toEqual([
      'Check record: project attempt 2 did not compile · 1.2 s',
      "error: 'x' was not declared (block: 数字输出 13)",
      'The compile result holds for this candidate only; its behaviour and its effect on the board remain to be verified.',
    ]);
    expect(agent_text_lines(k_written[2], english)!.map(parts_text).slice(0, 5)).toEqual([
      'Behaviour check record: failed · avr8js-0.21.1 · 0.5 s',
      'Failed a1 expected: D12 changes 0–0 time(s) within 100–600 ms actual: not an output throughout the window',
      'Passed a2 expected: D12 outputs 1 at 50 ms actual: 1',
      'Failed a3 expected: the serial output holds "ok" within 0–900 ms actual: (no output)',
      'Failed a4 expected: the serial output holds "edges" within 0–900 ms actual: edges13 次',
    ]);
    expect(agent_text_lines(k_written[2], english)![4].at(-1)).toEqual({ external: 'edges13 次' });
    // Lines the board printed stay on the line of their check.
    expect(agent_text_lines(k_written[2], english)![5].at(-1)).toEqual({ external: '"ld\\r\\nHello World\\r\\n"' });
    expect(parts_text(agent_text_parts(uploaded, english))).toBe('The repaired firmware was uploaded to /dev/ttyACM0. The LED, the wiring and other physical behaviour are not verified yet.');
    // A compile's progress line may be empty or span lines.
    expect(agent_text_parts('候选编译：', english)).toEqual(['Candidate compile: ', { external: '' }]);
    expect(agent_text_parts('候选编译：a\nb', english)).toEqual(['Candidate compile: ', { external: 'a\nb' }]);
    expect(agent_text_parts('正在隔离编译候选方案（2/3）', english)).toEqual(['Compiling the candidate in isolation (', '2', '/', '3', ')']);
    // The end of a run: the model's summary as it came, then the verdict in the page's language.
    expect(agent_text_lines(finish_text('LED 已移到 12 脚。\n第二行', { pendingReason: '接线未确认', autoApply: false, behavior: null }), english)!.map(parts_text)).toEqual([
      'LED 已移到 12 脚。',
      '第二行',
      'The candidate compiled locally; a partial proposal, not applied yet. To confirm: 接线未确认. Its behaviour and its effect on the real board are still to be verified.',
    ]);
  });

  it("tell the agent's outcome from the model's own words, which stay outside text", () => {
    expect(agent_text_kind('本次工程任务尚未完成：需要确认接线')).toBe('unfinished');
    expect(agent_text_parts('本次工程任务尚未完成：需要确认接线', english)).toEqual(['This project task is not finished: ', { external: '需要确认接线' }]);
    for (const reply of ['LED 已移到 12 脚。', '未设置为输出', '验证记录：随便 第 x 次 编译通过 · 1 秒']) {
      expect(agent_text_kind(reply), reply).toBeNull();
      expect(agent_text_lines(reply, english), reply).toBeNull();
      expect(agent_text_parts(reply, english)).toEqual([reply]);
    }
  });
});

// The core's refusals as its sources write them: a string literal, adjacent literals joined, "{}" a field.
const k_core = fileURLToPath(new URL('../../../../../src/app/ai/', import.meta.url));

function core_literals(file: string): string[] {
  const source = readFileSync(join(k_core, file), 'utf8').replace(/^\s*\/\/.*$/gm, '');
  const joined = source.replace(/"\s*\n\s*"/g, '');
  return [...joined.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((match) => match[1]).filter((text) => k_han.test(text));
}

// Files whose every Chinese text is a refusal the AI panel's status line may show; the chat store's
// include what it names as damaged in a saved record.
const k_refusal_files = [
  'model_listing.cpp',
  'chat_commands.cpp',
  'responses_protocol.cpp',
  'ai_store.cpp',
  'library_candidates/candidate_commands.hpp',
  'library_candidates/candidate_registry.hpp',
  'library_candidates/candidate_install.hpp',
];
// A field the core fills: a number where the text wants one, a record's field name elsewhere.
const k_shown_field = '403';

describe("the core's refusals on the AI panel", () => {
  const written = k_refusal_files.flatMap(core_literals);
  const store = core_literals('ai_store.cpp');

  it('are texts the core writes', () => {
    expect(written.length).toBeGreaterThan(80);
    expect(store.length).toBeGreaterThan(50);
  });

  it('read in English for an English reader and as written in Chinese', () => {
    for (const text of written) {
      const shown = text.replace(/\{\}/g, k_shown_field);
      expect(own(agent_text_parts(shown, english)), text).not.toMatch(k_han);
      expect(parts_text(agent_text_parts(shown, chinese))).toBe(shown);
    }
  });

  it("keep a damaged record's field name as written", () => {
    expect(agent_text_parts('AI 记录缺少 blockId', english)).toEqual(['The AI record lacks ', { external: 'blockId' }]);
    expect(parts_text(agent_text_parts('AI 记录 note 过长', english))).toBe("The AI record's note is too long");
  });

  it("read the store's reason a task draft could not be recovered for, and keep any other reason as it came", () => {
    const draft_error = store.find((text) => text.startsWith('任务草稿无法恢复'))!;
    for (const reason of store.filter((text) => text !== draft_error)) {
      const shown = draft_error + reason.replace(/\{\}/g, k_shown_field);
      // The reason is the store's own text, so nothing of the line stays Chinese.
      expect(parts_text(agent_text_parts(shown, english)), shown).not.toMatch(k_han);
      expect(parts_text(agent_text_parts(shown, chinese))).toBe(shown);
    }
    expect(agent_text_parts(`${draft_error}密钥服务不可用`, english)).toEqual([
      'The task draft cannot be recovered; the chat can still be read. The original file is kept: ',
      { external: '密钥服务不可用' },
    ]);
  });
});
