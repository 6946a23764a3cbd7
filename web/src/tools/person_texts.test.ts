// The lint rule of the page's texts, fed small sources: it must see a text for a person outside the
// dictionaries wherever it is written, let the listed ones pass and name a listed one that is gone.
import { Linter } from 'eslint';
import { existsSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import tseslint from 'typescript-eslint';
import { afterAll, expect, it } from 'vitest';
import { interface_texts, looked_up, missing_keys, source_tree } from './person_texts';
import { k_exemptions, type Exemption } from './person_texts_exempt';

const k_src = fileURLToPath(new URL('..', import.meta.url));
const k_web = join(k_src, '..');

const k_list: Exemption[] = [
  { path: 'features/settings.tsx', reason: 'a language named in its own language', texts: ['简体中文'] },
  { path: 'core/reader/', reason: "reads the core's fixed form" },
  { path: 'core/fixed.ts', reason: "reads the core's fixed form" },
];

function problems(file: string, code: string): string[] {
  const linter = new Linter({ cwd: k_web });
  const config: Linter.Config[] = [
    {
      files: ['**/*.ts', '**/*.tsx'],
      languageOptions: { parser: tseslint.parser as Linter.Parser },
      plugins: { zarn: { rules: { 'interface-texts': interface_texts } } },
      rules: { 'zarn/interface-texts': ['error', { exemptions: k_list }] },
    },
  ];
  return linter.verify(code, config, { filename: join(k_src, file) }).map(({ line, message }) => `${line} ${message.replace(/ \(make it a key.*$/, '')}`);
}

const k_outside = 'A text for a person outside the dictionaries: ';
const k_cases: { way: string; file: string; code: string; found: string[] }[] = [
  { way: 'a thrown Chinese error', file: 'core/save.ts', code: "export const save = (ok: boolean) => { if (!ok) throw new Error('保存失败'); };", found: [`1 ${k_outside}保存失败`] },
  { way: 'a Chinese JSX text', file: 'features/a.tsx', code: 'export const A = () => (\n  <p>\n    正在检查\n  </p>\n);', found: [`2 ${k_outside}正在检查`] },
  { way: "a template's Chinese pieces", file: 'features/b.ts', code: 'export const saved = (path: string) => `已保存：${path}`;', found: [`1 ${k_outside}已保存：\${}`] },
  { way: 'a Chinese text of a table', file: 'core/table.ts', code: "export const k_titles = { ok: ['检查通过'] };", found: [`1 ${k_outside}检查通过`] },
  {
    way: 'English phrases the page shows: a JSX text, a visible attribute, an expression child',
    file: 'features/c.tsx',
    code: "export const C = () => (\n  <button title=\"Save the project\" aria-label={'Open the file'}>\n    {'Save now'} Save project\n  </button>\n);",
    found: [`2 ${k_outside}Save the project`, `2 ${k_outside}Open the file`, `3 ${k_outside}Save now`, `3 ${k_outside}Save project`],
  },
  {
    way: 'an accessible name, also one that is no phrase; a placeholder that is no phrase is no text for a person',
    file: 'features/e.tsx',
    code: 'export const E = () => <input aria-label="Core ID" placeholder="/dev/pts/3" />;',
    found: [`1 ${k_outside}Core ID`],
  },
  {
    way: 'no text for a person: keys, names, hidden attributes, comments, regular expressions, English code',
    file: 'features/d.tsx',
    code: [
      "import { t } from '../i18n/i18n';",
      '// 保存失败 is said by the dictionary.',
      "export const D = () => <a className=\"link main\" data-zarn-role=\"open thing\" title={t('common:save')}>GitHub · Zarn LAB · Board Manager URL</a>;",
      "export const matches = (line: string) => /^编译错误/.test(line) || line === 'ready to go';",
    ].join('\n'),
    found: [],
  },
  { way: 'a listed text beside another Chinese text', file: 'features/settings.tsx', code: "export const k = ['简体中文', '繁體中文'];", found: [`1 ${k_outside}繁體中文`] },
  { way: 'a file of a listed folder', file: 'core/reader/log.ts', code: "export const k_marks = ['[信息]', '[警告]'];", found: [] },
  { way: 'a listed text the file no longer holds', file: 'features/settings.tsx', code: "export const k = 'English';", found: ['1 The exemption list names a text this file no longer holds: 简体中文'] },
  { way: 'a listed file that holds no Chinese', file: 'core/fixed.ts', code: "export const k = 'ready';", found: ['1 The exemption list names this file, which holds no Han text any more'] },
];

it.each(k_cases)('sees $way', ({ file, code, found }) => {
  expect(problems(file, code)).toEqual(found);
});

it('names only files and folders that exist, each with its reason', () => {
  expect(k_exemptions.filter(({ path, reason }) => !existsSync(join(k_src, path)) || reason.trim() === '').map(({ path }) => path)).toEqual([]);
});

it('finds every key the code looks up in both dictionaries', () => {
  const files = source_tree(k_src);
  expect(looked_up(files).length).toBeGreaterThan(50);
  expect(missing_keys(files)).toEqual([]);
});

const k_fixture = mkdtempSync(join(tmpdir(), 'person-texts-'));
afterAll(() => rmSync(k_fixture, { recursive: true, force: true }));

it('names a key no dictionary holds, in both languages, with where it is looked up', () => {
  mkdirSync(join(k_fixture, 'features'), { recursive: true });
  writeFileSync(join(k_fixture, 'features', 'title.tsx'), "import { useTranslation } from 'react-i18next';\nexport const Title = () => useTranslation('serial').t('no_such_title');\n");
  expect(missing_keys(source_tree(k_fixture))).toEqual(['zh-CN lacks serial:no_such_title (features/title.tsx:2)', 'en-US lacks serial:no_such_title (features/title.tsx:2)']);
});
