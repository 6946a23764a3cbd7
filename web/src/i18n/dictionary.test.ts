import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';
import { looked_up, source_tree } from '../tools/person_texts';
import { shape_of, texts_in, tree_of } from './dictionary_split';
import { en_us } from './en_us';
import { t } from './i18n';
import { zh_cn } from './zh_cn';
import i18next from 'i18next';

function leaves(tree: object, path = ''): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]): [string, string][] =>
    typeof value === 'string' ? [[`${path}${key}`, value]] : leaves(value as object, path ? `${path}${key}.` : `${key}:`),
  );
}

const k_zh = new Map(leaves(zh_cn));
const k_en = new Map(leaves(en_us));
const k_src = fileURLToPath(new URL('..', import.meta.url));

// Words the system's own texts fix with 项目 (the acceptance report, the submission package, the
// library manager's board line), and two where it is no project (选项目录, 全部项目).
const k_fixed_words = /项目(验收|提交包|说明与测试记录)|当前项目板卡|选项目录|全部项目/g;

it('the Chinese texts call a project 工程 throughout, never 项目', () => {
  expect([...k_zh].filter(([, text]) => text.replace(k_fixed_words, '').includes('项目'))).toEqual([]);
});

it('the English texts hold no Chinese', () => {
  expect([...k_en].filter(([, text]) => /\p{Script=Han}/u.test(text))).toEqual([]);
});

it('both languages have exactly the same keys, and no text is empty', () => {
  expect([...k_en.keys()].sort()).toEqual([...k_zh.keys()].sort());
  expect([...k_zh, ...k_en].filter(([, text]) => text === '')).toEqual([]);
});

it('every key is looked up somewhere', () => {
  const files = source_tree(k_src);
  const patterns = looked_up(files).map(({ key }) => key);
  // Tables hold a key (or the start of one) as a literal and hand it to `t` later.
  const text = files.map(({ source }) => source.text).join('\n');
  const literals = new Set([...text.matchAll(/['"`]((?:[a-z]+:)?[A-Za-z_]\w*(?:\.\w+)+)['"`]/g)].map((match) => match[1]));
  const starts = [...text.matchAll(/`((?:[a-z]+:)?[A-Za-z_]\w*(?:\.\w+)*\.)\$\{|['"]((?:[a-z]+:)?[A-Za-z_]\w*(?:\.\w+)*\.)['"]/g)].map((match) => match[1] ?? match[2]);
  // A text may say another key's text: `$t(ns:key.{{value}})`.
  const nested = [...k_zh.values(), ...k_en.values()].flatMap((text) => [...text.matchAll(/\$t\(([^)]+)\)/g)].map((match) => new RegExp(`^${match[1].replace(/[.*+?^$()|[\]\\]/g, '\\$&').replace(/\\?\{\\?\{\w+\\?\}\\?\}/g, '[^.:]+')}$`)));
  patterns.push(...nested);
  const used = (key: string) => {
    const bare = key.replace(/^[a-z]+:/, '');
    return literals.has(key) || literals.has(bare) || starts.some((start) => key.startsWith(start) || bare.startsWith(start)) || patterns.some((pattern) => pattern.test(key));
  };
  const unused = [...k_zh.keys()].map((key) => key.replace(/_(one|other)$/, '')).filter((key) => !used(key));
  expect([...new Set(unused)]).toEqual([]);
});

it('a text missing in English is said in Chinese, never by its key', () => {
  t('common:language.code');
  i18next.addResource('zh-CN', 'common', 'probe.onlyChinese', '仅有中文');
  expect(t('common:probe.onlyChinese', undefined, 'en-US')).toBe('仅有中文');
  expect(t('common:probe.onlyChinese', undefined, 'zh-CN')).toBe('仅有中文');
});

it('a dictionary split into the key tree and its texts, as the build ships it, is the same dictionary again', () => {
  const shape = shape_of(zh_cn);
  for (const dictionary of [zh_cn, en_us]) expect(tree_of(shape, texts_in(shape, dictionary))).toEqual(dictionary);
  expect(() => texts_in(shape, { common: { common: { actions: {} } } })).toThrow('no text at common.common.actions.confirm');
});
