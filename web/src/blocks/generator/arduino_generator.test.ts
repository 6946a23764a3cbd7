import * as Blockly from 'blockly/core';
import { beforeAll, describe, expect, it, vi } from 'vitest';

import { strip_markers } from '../../core/codegen/markers';
import { build_source_map } from '../../core/source_map/source_map';
import { createArduinoGenerator } from './index';
import type { ArduinoGenerator } from './index';

// Minimal stand-ins for family blocks, so these tests see only the generator core.
beforeAll(() => {
  Blockly.common.defineBlocksWithJsonArray([
    { type: 'test_stmt', message0: '%1 %2', args0: [{ type: 'field_input', name: 'CODE', text: 'x();' }, { type: 'input_value', name: 'V' }], previousStatement: null, nextStatement: null },
    { type: 'test_value', message0: '%1', args0: [{ type: 'field_input', name: 'CODE', text: '1' }], output: null },
    { type: 'test_include', message0: '%1', args0: [{ type: 'field_input', name: 'CODE', text: '' }], previousStatement: null, nextStatement: null },
    { type: 'test_setup', message0: 'setup %1', args0: [{ type: 'input_statement', name: 'DO' }] },
    { type: 'test_hat', message0: 'hat %1', args0: [{ type: 'input_statement', name: 'DO' }] },
    { type: 'test_block', message0: '%1', args0: [{ type: 'input_statement', name: 'DO' }], previousStatement: null, nextStatement: null },
    { type: 'test_tail', message0: '%1 %2', args0: [{ type: 'input_statement', name: 'DO' }, { type: 'input_value', name: 'V' }], previousStatement: null, nextStatement: null },
  ]);
  Blockly.Blocks['controls_setup_custom'] ??= Blockly.Blocks['test_setup'];
});

function generatorForTests(): ArduinoGenerator {
  const gen = createArduinoGenerator();
  gen.forBlock['test_stmt'] = (block, g) => {
    const value = g.valueToCode(block, 'V', g.ORDER_ATOMIC);
    return `${block.getFieldValue('CODE')}${value ? `(${value})` : ''}\n`;
  };
  gen.forBlock['test_value'] = (block, g) => [block.getFieldValue('CODE'), g.ORDER_ATOMIC];
  gen.forBlock['test_include'] = (block, g) => {
    g.addInclude(`inc_${block.id}`, block.getFieldValue('CODE'));
    return '';
  };
  gen.forBlock['test_hat'] = () => 'hat();\n';
  gen.forBlock['test_tail'] = (block, g) => `do {\n${g.statementToCode(block, 'DO')}} while (${g.valueToCode(block, 'V', g.ORDER_ATOMIC)});\n`;
  gen.forBlock['test_block'] = (block, g) => `{\n${g.statementToCode(block, 'DO')}}\n`;
  gen.forBlock['controls_setup_custom'] = (block, g) => {
    const code = g.statementToCode(block, 'DO').replace(/\s+$/, '');
    if (code.trim() !== '') g.customSetups_.push(code);
    return '';
  };
  return gen;
}

function workspaceWith(blocks: object[]): Blockly.Workspace {
  const workspace = new Blockly.Workspace();
  Blockly.serialization.workspaces.load({ blocks: { languageVersion: 0, blocks } }, workspace);
  return workspace;
}

describe('Arduino generator', () => {
  it('generates exactly the empty sketch for an empty workspace', () => {
    expect(generatorForTests().workspaceToCode(new Blockly.Workspace())).toBe('void setup() {\n}\n\nvoid loop() {\n}');
  });

  it('puts loose blocks of a plain workspace into loop() with their markers', () => {
    const code = generatorForTests().workspaceToCode(
      workspaceWith([{ type: 'test_stmt', id: 'a', fields: { CODE: 'go' }, inputs: { V: { block: { type: 'test_value', id: 'v', fields: { CODE: '13' } } } } }]),
    );
    expect(strip_markers(code)).toBe('void setup() {\n}\n\nvoid loop() {\n  go(13)\n}');
    expect(code).toContain('/* @zarn:v1:61 */');
    expect(code.split('\n')).toHaveLength(strip_markers(code).split('\n').length);
  });

  it('generates only blocks that can stand alone in a structured workspace', () => {
    const code = generatorForTests().workspaceToCode(
      workspaceWith([
        { type: 'controls_setup_custom', id: 's', inputs: { DO: { block: { type: 'test_stmt', id: 'in', fields: { CODE: 'inside();' } } } } },
        { type: 'test_stmt', id: 'loose', x: 0, y: 300, fields: { CODE: 'loose();' } },
        { type: 'test_hat', id: 'h', x: 0, y: 600 },
      ]),
    );
    const stripped = strip_markers(code);
    expect(stripped).toContain('void setup() {\n  inside();\n}');
    expect(stripped).not.toContain('loose');
    expect(stripped).toContain('void loop() {\n  hat();\n}');
  });

  it('marks a value expression on the line where it stands, not inside nested markers', () => {
    const code = generatorForTests().workspaceToCode(
      workspaceWith([
        {
          type: 'test_tail',
          id: 't',
          inputs: { DO: { block: { type: 'test_stmt', id: 'a', fields: { CODE: 'body();' } } }, V: { block: { type: 'test_value', fields: { CODE: '1' } } } },
        },
      ]),
    );
    const expressions = build_source_map(code, 'sketch.ino').mappings.filter((m) => m.section === 'expression');
    expect(expressions.map((m) => [m.blockId, m.lineStart, m.lineEnd])).toEqual([['t', 7, 7]]);
    expect(strip_markers(code).split('\n')[6]).toBe('  } while (1);');
  });

  it('reads a missing input as empty in the shared input routines', () => {
    const gen = generatorForTests();
    const block = workspaceWith([{ type: 'test_value', fields: { CODE: 'x' } }]).getTopBlocks(false)[0];
    expect(gen.valueOrField(block, 'NOPE', 'fallback')).toBe('fallback');
    expect(gen.valueOrField(block, 'CODE', 'fallback')).toBe('x');
    expect(gen.readNameInput(block, 'NOPE', 'CODE', 'f')).toBe('x');
  });

  it('keeps one include line for the same include under different tags', () => {
    const code = generatorForTests().workspaceToCode(
      workspaceWith([
        { type: 'test_include', id: 'i1', fields: { CODE: '#include <Servo.h>' }, next: { block: { type: 'test_include', id: 'i2', fields: { CODE: '#include   <Servo.h>' } } } },
      ]),
    );
    expect(strip_markers(code).match(/#include/g)).toHaveLength(1);
  });

  it('attributes each section entry to the block of a statement chain that last changed it', () => {
    const gen = generatorForTests();
    gen.forBlock['test_stmt'] = (block, g) => {
      const code = block.getFieldValue('CODE');
      if (code.startsWith('setup:')) g.setups_['shared'] = code;
      if (code.startsWith('loop:')) g.customLoops_.push(code);
      return `${code};\n`;
    };
    const chain = (ids: string[]): object => ({
      type: 'test_stmt',
      id: ids[0],
      fields: { CODE: { s1: 'setup:one', s2: 'setup:two', l: 'loop:x' }[ids[0]] ?? 'plain' },
      ...(ids.length > 1 ? { next: { block: chain(ids.slice(1)) } } : {}),
    });
    gen.workspaceToCode(
      workspaceWith([
        {
          type: 'controls_setup_custom',
          id: 's',
          inputs: { DO: { block: { type: 'test_include', id: 'i', fields: { CODE: '#include <A.h>' }, next: { block: chain(['s1', 'p', 'l', 's2', 'p2']) } } } },
        },
      ]),
    );
    expect(gen.originOfEntry('includes_', 'inc_i', '#include <A.h>')?.blockId).toBe('i');
    expect(gen.originOfEntry('setups_', 'shared', 'setup:two')?.blockId).toBe('s2');
    expect(gen.originOfEntry('setups_', 'shared', 'setup:one')).toBeNull();
    expect(gen.originOfEntry('customLoops_', '0', 'loop:x')?.blockId).toBe('l');
  });

  it('redirects legacy generator assignments into forBlock', () => {
    const gen = generatorForTests();
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const legacy = () => 'legacy();\n';
    (gen as unknown as Record<string, unknown>)['my_legacy_block'] = legacy;
    (gen as unknown as Record<string, unknown>)['addSomething'] = legacy;
    expect(gen.forBlock['my_legacy_block']).toBe(legacy);
    expect(gen.forBlock['addSomething']).toBeUndefined();
    expect(info).toHaveBeenCalledWith("[ArduinoGen] Proxy: Redirecting legacy assignment for 'my_legacy_block' to forBlock");
    info.mockRestore();
  });

  it('fails the whole generation for a block type without a generator', () => {
    Blockly.common.defineBlocksWithJsonArray([{ type: 'test_unknown', message0: 'x', previousStatement: null }]);
    expect(() => generatorForTests().workspaceToCode(workspaceWith([{ type: 'test_unknown' }]))).toThrow(/Arduino.*test_unknown/);
  });
});
