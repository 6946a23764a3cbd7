import { describe, expect, it } from 'vitest';

import {
  k_block_parts,
  k_case_conflict,
  k_draft_needs_object,
  k_expression_needs_output,
  k_not_declarative,
  k_private_placeholder,
  k_rule_kinds,
  k_segment_blocks,
  k_source_path,
  new_library_draft,
  read_library_draft,
  stage_library_segment,
} from './library_draft';
import { library_draft_fixture, library_block } from './library_test_support';

describe('stage_library_segment', () => {
  const draft = library_draft_fixture();
  const id = draft.id;

  it.each([
    ['not an object', [], k_draft_needs_object],
    ['a private placeholder', { name: '__ZARN_PRIVATE_1__' }, k_private_placeholder],
    ['a block without the id prefix', { blocks: [library_block('other_write')] }, `积木 type 必须使用 ${id}_ 前缀`],
    ['a ninth block', { blocks: Array.from({ length: 9 }, (_, n) => library_block(`${id}_b${n}`)) }, k_segment_blocks],
    ['a block without documentation', { blocks: [{ ...library_block(`${id}_x`), documentation: undefined }] }, k_block_parts],
    ['a rule of kind "value"', { blocks: [library_block(`${id}_x`, { kind: 'value' })] }, k_rule_kinds],
    ['a mutator', { blocks: [{ ...library_block(`${id}_x`), definition: { ...library_block(`${id}_x`).definition, mutator: 'm' } }] }, k_not_declarative],
    ['an expression without output', { blocks: [library_block(`${id}_x`, { kind: 'expression' })] }, k_expression_needs_output],
    ['a .js source', { files: [{ path: 'src/led.js', content: 'x' }] }, k_source_path],
    ['sources differing in case only', { files: [{ path: 'src/Led.h', content: 'a' }, { path: 'src/led.h', content: 'b' }] }, k_case_conflict],
    ['an empty name', { name: '  ' }, 'name不能为空或过长'],
  ])('refuses %s and keeps the draft', (_, args, text) => {
    const before = JSON.stringify(draft);
    expect(() => stage_library_segment(draft, args)).toThrow(text);
    expect(JSON.stringify(draft)).toBe(before);
  });

  it('replaces a block of the same type, appends new ones, deletes a source with content null', () => {
    let next = stage_library_segment(draft, { blocks: [library_block(`${id}_write`, { template: 'digitalWrite(1, LOW);' })], files: [{ path: 'src/a.h', content: '#pragma once' }] });
    expect(next.blocks.map((block) => block.generator.template)).toEqual(['digitalWrite(1, LOW);']);
    expect(next.files['src/a.h']).toBe('#pragma once\n');
    next = stage_library_segment(next, { blocks: [library_block(`${id}_second`)], files: [{ path: 'src/a.h', content: null }] });
    expect(next.blocks).toHaveLength(2);
    expect(next.files).toEqual({});
    expect(stage_library_segment(next, { reset: true }).id).toBe(id);
  });

  it('pages a source by characters', () => {
    const next = stage_library_segment(new_library_draft('0123456789abcdef'), { files: [{ path: 'src/zh.h', content: '灯'.repeat(10_001) }] });
    expect(read_library_draft(next, { path: 'src/zh.h' }, 0)).toMatchObject({ nextOffset: 10_000 });
    expect(read_library_draft(next, { path: 'src/zh.h' }, 10_000)).toEqual({ path: 'src/zh.h', content: '灯\n', nextOffset: null });
  });
});
