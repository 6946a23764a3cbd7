import { describe, expect, it } from 'vitest';

import { stage_library_segment } from './library_draft';
import { build_library_package, check_sketch, k_compile_check_path, k_type_taken } from './library_package';
import { library_block, library_draft_fixture } from './library_test_support';

const target = { fqbn: 'arduino:avr:uno', board: 'arduino:avr:uno', architecture: 'avr' };

describe('build_library_package', () => {
  it('writes the package files and a check sketch that uses every block with its sample values', () => {
    const draft = library_draft_fixture();
    const read = library_block(`${draft.id}_read`, { kind: 'expression', template: 'analogRead({{value:CH}}) + {{value:LABEL}}.length()', setup: {} });
    read.definition = { type: read.definition.type, message0: '读 %1 %2', args0: [{ type: 'input_value', name: 'CH', check: 'Number' }, { type: 'input_value', name: 'LABEL', check: ['String'] }], output: 'Number' };
    const staged = stage_library_segment(draft, { blocks: [read, { ...library_block(`${draft.id}_write`), sample: { fields: { LEVEL: 'LOW' } } }], files: [{ path: 'src/Led.h', content: '#pragma once' }] });
    const built = build_library_package(staged, target, () => false);
    expect(Object.keys(built.files).sort()).toEqual(
      ['LICENSE', 'README.md', 'blocks/blocks.json', 'blocks/toolbox.json', 'blocks/zarn-generator.json', k_compile_check_path, 'library.json', 'library.properties', 'src/Led.h', 'zarn-blocks.json'].sort(),
    );
    expect(built.source).toBe(
      [
        '#include <Arduino.h>',
        'void setup() {',
        '  pinMode(13, OUTPUT);',
        '}',
        'void loop() {',
        `  // block: ${draft.id}_write`,
        '  digitalWrite(13, LOW);',
        `  // block: ${draft.id}_read`,
        '  (void)(analogRead(0) + "".length());',
        '}',
        '',
      ].join('\n'),
    );
    const metadata = JSON.parse(built.files['zarn-blocks.json']);
    expect(metadata.blocks.map((entry: { kind: string; output: { types: string[] } }) => [entry.kind, entry.output.types])).toEqual([
      ['statement', []],
      ['value', ['Number']],
    ]);
    expect(JSON.parse(built.files['blocks/toolbox.json'])).toEqual({ kind: 'category', name: '数字输出', colour: '#E05263', contents: built.types.map((type) => ({ kind: 'block', type })) });
    expect(built.files['library.json'].endsWith('}\n')).toBe(true);
  });

  it.each([
    ['a missing sample field', { sample: { fields: { NOPE: 1 } } }, '试编译字段不存在：NOPE'],
    ['a sample value the field refuses', { sample: { fields: { LEVEL: 'MAYBE' } } }, '试编译字段值被积木拒绝：LEVEL'],
    ['a placeholder naming no input', { generator: { kind: 'statement', template: 'f({{value:X}});' } }, '引用不存在或类型不符的 value:X'],
  ])('refuses %s', (_, change, text) => {
    const draft = library_draft_fixture();
    const block = library_block(`${draft.id}_write`);
    const changed = { ...block, ...change, generator: { ...block.generator, ...('generator' in change ? change.generator : {}) } };
    expect(() => check_sketch([changed as typeof block])).toThrow(text);
  });

  it('refuses a type that is registered already', () => {
    expect(() => build_library_package(library_draft_fixture(), target, () => true)).toThrow(k_type_taken);
  });
});
