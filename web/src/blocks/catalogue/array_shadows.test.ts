import { beforeAll, describe, expect, it } from 'vitest';

import { loadWorkspace, prepareBlocks } from '../arduino';
import { fillArrayShadows } from './array_shadows';

beforeAll(() => prepareBlocks());

const load = (blocks: object[]) => loadWorkspace({ blocks: { languageVersion: 0, blocks } });
const numberIn = (block: { getInputTargetBlock(name: string): { getFieldValue(name: string): unknown; isShadow(): boolean } | null }, name: string) => {
  const target = block.getInputTargetBlock(name);
  return target ? [String(target.getFieldValue('NUM')), target.isShadow()] : null;
};

describe('array shadows', () => {
  it('fills empty values and lets the length follow the item count', () => {
    const [block] = load([
      { type: 'array_declare_1d_custom', extraState: '<mutation items="4"></mutation>', inputs: { VALUE0: { block: { type: 'math_number', fields: { NUM: 9 } } } } },
    ]).getTopBlocks(false);
    fillArrayShadows(block);
    expect(['VALUE0', 'VALUE1', 'VALUE2', 'VALUE3', 'LEN'].map((name) => numberIn(block, name))).toEqual([
      ['9', false],
      ['2', true],
      ['3', true],
      ['4', true],
      ['4', true],
    ]);
  });

  it('never touches a real block in the length input', () => {
    const [block] = load([
      { type: 'array_declare_1d_custom', extraState: '<mutation items="2"></mutation>', inputs: { LEN: { block: { type: 'var_ref_custom', fields: { NAME: 'n' } } } } },
    ]).getTopBlocks(false);
    fillArrayShadows(block);
    expect(block.getInputTargetBlock('LEN')?.type).toBe('var_ref_custom');
  });

  it('gives empty rows a row literal of the column count starting at the row index', () => {
    const [block] = load([{ type: 'array_declare_2d_init_custom', extraState: '<mutation rows="2"></mutation>' }]).getTopBlocks(false);
    fillArrayShadows(block);
    const row1 = block.getInputTargetBlock('ROW1');
    expect(row1?.type).toBe('array_row_literal_custom');
    expect(['VALUE0', 'VALUE1', 'VALUE2'].map((name) => numberIn(row1!, name)?.[0])).toEqual(['1', '2', '3']);
    expect(numberIn(block, 'COLS')).toEqual(['3', true]);
    expect(numberIn(block, 'ROWS')).toEqual(['2', true]);
  });
});
