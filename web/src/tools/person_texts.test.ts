// The lint of the page's texts: it must see a Chinese-only text on each way to a person, and the UI's own
// source must pass it.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, expect, it } from 'vitest';
import { findings, looked_up, parse_text, person_text_problems, runPersonTexts, source_tree, table_findings, unlisted_tables, unpaired } from './person_texts';

const k_root = fileURLToPath(new URL('..', import.meta.url));

// Small programs with one way to a person each; the check must see the Chinese-only text on each.
const k_task_loop = { file: 'core/ai/agent/task_loop.ts', text: 'export class TaskError extends Error {}' };
const k_ways: { way: string; files: { file: string; text: string }[]; found: string[] }[] = [
  {
    way: 'a helper that throws its argument',
    files: [{ file: 'a.ts', text: "function fail(message: string): never { throw new Error(message); }\nexport const f = () => fail('读取失败');" }],
    found: ['a.ts:2 读取失败'],
  },
  {
    way: 'a helper imported from another file, with the text as its second argument',
    files: [
      { file: 'core/check.ts', text: "export function object_of(value: unknown, message: string) { if (!value) throw new Error(message); return value; }" },
      { file: 'features/use.ts', text: "import { object_of } from '../core/check';\nexport const g = (v: unknown) => object_of(v, '格式无效');" },
    ],
    found: ['features/use.ts:2 格式无效'],
  },
  {
    way: 'a text returned and then shown',
    files: [{ file: 'b.tsx', text: "function reason(full: boolean) { return full ? '磁盘已满' : `无法写入 ${full}`; }\nexport const show = (setStatus: (text: string) => void) => setStatus(reason(true));" }],
    found: ['b.tsx:1 磁盘已满', 'b.tsx:1 无法写入 ${}'],
  },
  {
    way: 'a returned text shown by the callback of its promise',
    files: [{ file: 'c.ts', text: "async function saved(path: string) { return `已保存：${path}`; }\nexport const s = (notify: (t: string) => void) => void saved('x').then((text) => notify(text));" }],
    found: ['c.ts:1 已保存：${}'],
  },
  {
    way: 'a tone beside the text, which is no English counterpart',
    files: [{ file: 'd.ts', text: "export const d = (notify: (t: string, tone: string) => void) => notify('正在检查', 'loading');" }],
    found: ['d.ts:1 正在检查'],
  },
  {
    way: "an agent's error that ends the task on the panel but is no text the panel decodes",
    files: [k_task_loop, { file: 'core/ai/agent/tool.ts', text: "import { TaskError } from './task_loop';\nexport const t = () => { throw new TaskError('未知的失败'); };" }],
    found: ['core/ai/agent/tool.ts:2 未知的失败'],
  },
  {
    way: "a step of the agent's task that the panel does not decode",
    files: [{ file: 'core/ai/library/step.ts', text: "export const s = (step: (t: string) => void) => step('正在做别的事');" }],
    found: ['core/ai/library/step.ts:1 正在做别的事'],
  },
  {
    way: 'texts with their English side, a compared text and a tool refusal that goes to the model',
    files: [
      k_task_loop,
      { file: 'e.ts', text: "import { pick } from './i18n/i18n';\nfunction fail(message: string): never { throw new Error(message); }\nexport const e = (x: string) => (x === '长度' ? fail(pick('失败', 'Failed')) : x);" },
      { file: 'core/ai/agent/refuse.ts', text: "import { TaskError } from './task_loop';\nexport const r = (ok: boolean) => { if (!ok) throw new Error('参数无效'); throw new TaskError('正在理解需求'); };" },
    ],
    found: [],
  },
];

it.each(k_ways)('sees a Chinese-only text through $way', ({ files, found }) => {
  expect(unpaired(findings(files.map(({ file, text }) => parse_text(file, text))))).toEqual(found);
});

// Small programs with a Chinese text in a table, an object or a method; the check must see the unpaired ones.
const k_tables: { way: string; text: string; found: string[] }[] = [
  { way: 'a table of statuses', text: "export const k_titles = { ok: '检查通过', bad: '检查失败' };", found: ['a.ts:1 检查通过', 'a.ts:1 检查失败'] },
  { way: 'an object a function returns', text: "export function summary(n: number) {\n  return { title: n > 0 ? `发现 ${n} 个问题` : '没有问题', port: '' };\n}", found: ['a.ts:2 发现 ${} 个问题', 'a.ts:2 没有问题'] },
  { way: 'a fallback in an object', text: "export const label = (s?: string) => ({ label: s ?? '未分组的来源' });", found: ['a.ts:1 未分组的来源'] },
  { way: "a method's result", text: "export class A { name() { return '未命名'; } }", found: ['a.ts:1 未命名'] },
  { way: 'a list of texts', text: "export const k_steps = ['正在读取工程', '正在写入工程'];", found: ['a.ts:1 正在读取工程', 'a.ts:1 正在写入工程'] },
  {
    way: 'tables with their English side',
    text: [
      "export const k_a = { ok: ['通过', 'Passed'] };",
      "export const k_b = [{ zhName: '通过', enName: 'Passed' }];",
      "export const k_c = ['标题', '说明', 'Title', 'Note'];",
      "export const k_d = { ok: '通过' };\nexport const k_d_en = { ok: 'Passed' };",
      "export const k_e = { 'zh-CN': { ok: '通过' }, 'en-US': { ok: 'Passed' } };",
      "export const k_f = [{ code: 'pin-gone', title: '管脚缺失' }];\nexport const k_f_english = { 'pin-gone': 'The pin is gone', other: 'Something else' };",
      "export const k_g = (x: string) => ({ hit: x === '长度', text: pick('失败', 'Failed') });",
    ].join('\n'),
    found: [],
  },
];

it.each(k_tables)('sees a Chinese-only text in $way', ({ text, found }) => {
  expect(unlisted_tables(table_findings([parse_text('a.ts', text)]))).toEqual(found);
});

it("passes the UI's own source: every text has its counterpart, every listed reason still applies, every key is in both dictionaries", () => {
  const files = source_tree(k_root);
  expect(looked_up(files).length).toBeGreaterThan(50);
  expect(person_text_problems(files)).toEqual([]);
});

const k_fixture = mkdtempSync(join(tmpdir(), 'person-texts-'));
afterAll(() => rmSync(k_fixture, { recursive: true, force: true }));

it('fails its run on a tree with a Chinese-only error and a key one dictionary lacks, naming both', () => {
  mkdirSync(join(k_fixture, 'features'), { recursive: true });
  writeFileSync(join(k_fixture, 'features', 'save.ts'), "export const save = (ok: boolean) => { if (!ok) throw new Error('保存失败'); };\n");
  writeFileSync(join(k_fixture, 'features', 'title.tsx'), "import { useTranslation } from 'react-i18next';\nexport const Title = () => useTranslation().t('common:no_such_title');\n");
  const run = runPersonTexts([k_fixture]);
  expect(run.exitCode).toBe(1);
  expect(run.stderr).toContain('features/save.ts:1 保存失败 (no English counterpart)');
  expect(run.stderr).toContain('zh-CN lacks common:no_such_title (features/title.tsx:2)');
  expect(run.stderr).toContain('en-US lacks common:no_such_title (features/title.tsx:2)');
  expect(runPersonTexts([])).toMatchObject({ exitCode: 2 });
});
