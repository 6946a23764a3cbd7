import { expect, it } from 'vitest';
import { en_us } from './en_us';
import { zh_cn } from './zh_cn';

function leaves(tree: object, path = ''): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]): [string, string][] =>
    typeof value === 'string' ? [[`${path}${key}`, value]] : leaves(value as object, `${path}${key}.`),
  );
}

it('the Chinese texts call a project 工程 throughout, never 项目', () => {
  expect(leaves(zh_cn).filter(([, text]) => text.includes('项目'))).toEqual([]);
});

it('the English texts hold no Chinese', () => {
  expect(leaves(en_us).filter(([, text]) => /\p{Script=Han}/u.test(text))).toEqual([]);
});
