import * as Blockly from 'blockly/core';
import { beforeAll, describe, expect, it } from 'vitest';

import { parse_board_text } from '../core/board_text/board_text';
import { strip_markers } from '../core/codegen/markers';
import { find_mapping, read_block_marker } from '../core/source_map/source_map';
import { generateSketch, prepareBlocks } from './arduino';
import { toolboxBlockState, toolboxCategories } from './catalogue';
import type { ToolboxBlock } from './catalogue';

beforeAll(() => prepareBlocks());

const workspace = (blocks: object[], variables: object[] = []) => ({ blocks: { languageVersion: 0, blocks }, variables });
const pin = (value: string) => ({ shadow: { type: 'board_pin_selector', fields: { PIN: value } } });
const num = (n: number) => ({ shadow: { type: 'math_number', fields: { NUM: n } } });

function lines(code: string): string[] {
  return code.split('\n');
}

// Lines that belong to the sketch frame, not to any block.
function isFrameLine(line: string): boolean {
  return /^(void (setup|loop)\(\) \{|\}|)$/.test(line.trim()) || /^Serial\.begin\(115200\);$/.test(line.trim());
}

// Gives every block state of a tree a fixed id and collects the ids.
function assignIds(state: Record<string, unknown>, ids: Set<string>): void {
  state.id ??= `b${ids.size}`;
  ids.add(state.id as string);
  for (const input of Object.values((state.inputs ?? {}) as Record<string, Record<string, Record<string, unknown>>>)) {
    if (input.block) assignIds(input.block, ids);
    if (input.shadow) assignIds(input.shadow, ids);
  }
  const next = (state.next as { block?: Record<string, unknown> } | undefined)?.block;
  if (next) assignIds(next, ids);
}

describe('Arduino sketch generation', () => {
  it('generates exactly the empty sketch for an empty workspace', () => {
    expect(generateSketch({}).code).toBe('void setup() {\n}\n\nvoid loop() {\n}');
  });

  it('writes pinMode into setup() and the write into loop() for a loose digital write', () => {
    const { code } = generateSketch(workspace([{ type: 'io_digital_write', id: 'w', inputs: { PIN: pin('13') } }]));
    expect(strip_markers(code)).toBe('void setup() {\n  pinMode(13, OUTPUT);\n}\n\nvoid loop() {\n  digitalWrite(13, HIGH);\n}');
    const [setupLine, loopLine] = [lines(code)[1], lines(code)[5]];
    expect(setupLine).toMatch(/^ {2}pinMode\(13, OUTPUT\); \/\* @zarn-source-begin:.* \*\/$/);
    expect(read_block_marker(loopLine)?.blockId).toBe('w');
  });

  it('ignores loose statements of a structured workspace', () => {
    const { code } = generateSketch(
      workspace([
        { type: 'controls_setup_custom', id: 's', x: 0, y: 0, inputs: { DO: { block: { type: 'serial_print', id: 'p' } } } },
        { type: 'io_digital_write', id: 'loose', x: 0, y: 400, inputs: { PIN: pin('7') } },
      ]),
    );
    expect(strip_markers(code)).not.toContain('digitalWrite');
    expect(strip_markers(code)).toContain('Serial.println("Hello World");');
  });

  it('declares globals above the functions that use them', () => {
    const { code } = generateSketch(
      workspace([
        {
          type: 'procedures_defnoreturn',
          id: 'f',
          x: 0,
          y: 0,
          fields: { NAME: 'bump' },
          inputs: { STACK: { block: { type: 'math_incdec_custom', id: 'inc', inputs: { VAR: { block: { type: 'var_ref_custom', fields: { NAME: 'zcount' } } } } } } },
        },
        {
          type: 'controls_global_defs_custom',
          id: 'g',
          x: 0,
          y: 300,
          inputs: { DO: { block: { type: 'var_declare_custom', id: 'd', fields: { NAME: 'zcount', TYPE: 'int', SCOPE: 'GLOBAL', QUAL: 'NONE' } } } },
        },
        { type: 'controls_loop_custom', id: 'l', x: 0, y: 600, inputs: { DO: { block: { type: 'math_change', id: 'mc', fields: { VAR: 'zz_auto' } } } } },
      ]),
    );
    const text = strip_markers(code);
    expect(text.indexOf('int zcount = 0;')).toBeLessThan(text.indexOf('void bump() {'));
    expect(text.indexOf('int zz_auto = 0;')).toBeLessThan(text.indexOf('void bump() {'));
  });

  it('writes variables named "id" and Chinese names as safe identifiers', () => {
    const { code } = generateSketch(
      workspace([
        { type: 'var_set_custom', inputs: { NAME: { block: { type: 'var_ref_custom', fields: { NAME: 'id' } } }, VALUE: num(1) } },
        { type: 'var_set_custom', y: 200, inputs: { NAME: { block: { type: 'var_ref_custom', fields: { NAME: '温度' } } }, VALUE: num(2) } },
      ]),
    );
    expect(strip_markers(code)).toContain('variable = 1;');
    expect(strip_markers(code)).toContain('zarnv_u_6e29_5ea6 = 2;');
  });

  it.each([
    ['__ZARN_PIN_UNDECLARED__', '当前板卡没有可生成的可信引脚：__ZARN_PIN_UNDECLARED__'],
    ['', '当前板卡没有可生成的可信引脚：未选择'],
    ['13; evil()', '当前板卡没有可生成的可信引脚：13; evil()'],
  ])('refuses the untrusted pin %j', (value, message) => {
    expect(() => generateSketch(workspace([{ type: 'io_digital_write', inputs: { PIN: pin(value) } }]))).toThrow(message);
  });

  it('fails for a block type nobody defines a generator for', () => {
    Blockly.common.defineBlocksWithJsonArray([{ type: 'zz_unknown_block', message0: 'x', previousStatement: null }]);
    expect(() => generateSketch(workspace([{ type: 'zz_unknown_block' }]))).toThrow(/Arduino.*zz_unknown_block/);
  });
});

// Statement blocks joined as one stack, the first on top.
function stack(...blocks: Record<string, unknown>[]): Record<string, unknown> {
  return blocks.reduceRight((next, block) => ({ ...block, next: { block: next } }));
}

// Whether `lines` holds every line of `kept`, unchanged and in order.
function keepsInOrder(lines: string[], kept: string[]): boolean {
  let at = 0;
  for (const line of lines) if (at < kept.length && line === kept[at]) at += 1;
  return at === kept.length;
}

describe('the pieces a block adds', () => {
  const write = (id: string, level: string) => ({ type: 'io_digital_write', id, inputs: { PIN: pin('13'), LEVEL: { shadow: { type: 'io_level', fields: { LEVEL: level } } } } });
  const wait = (id: string, ms: number) => ({ type: 'delay_ms', id, fields: { MS: ms } });
  const print = (id: string) => ({ type: 'serial_print', id });
  const procedure = (id: string, name: string, y: number, body: Record<string, unknown>) => ({ type: 'procedures_defnoreturn', id, x: 0, y, fields: { NAME: name }, inputs: { STACK: { block: body } } });
  const sketch = (setup: Record<string, unknown>[], loop: Record<string, unknown>[], others: Record<string, unknown>[] = []) =>
    workspace([
      { type: 'controls_setup_custom', id: 'setup', x: 0, y: 0, inputs: { DO: { block: stack(...setup) } } },
      { type: 'controls_loop_custom', id: 'loop', x: 0, y: 300, inputs: { DO: { block: stack(...loop) } } },
      ...others,
    ]);
  const blinker = procedure('blinker', 'blinker', 600, stack(write('bw1', 'HIGH'), wait('bd1', 50), write('bw2', 'LOW')));
  const later = procedure('later', 'later', 900, stack(wait('ld', 20)));
  const setup = [print('sp1'), print('sp2')];
  const loop = [write('w1', 'HIGH'), wait('d1', 500), write('w2', 'LOW'), wait('d2', 500)];
  const before = sketch(setup, loop, [blinker, later]);

  it.each([
    ['a statement in the loop', sketch(setup, [...loop.slice(0, 2), wait('added', 5), ...loop.slice(2)], [blinker, later])],
    // At a stack's ends: the stack's own markers stand on lines no block writes.
    ['a statement at the start of the loop', sketch(setup, [wait('added', 5), ...loop], [blinker, later])],
    ['a statement at the end of the loop', sketch(setup, [...loop, wait('added', 5)], [blinker, later])],
    ['a pin write at the start of the loop', sketch(setup, [{ ...write('added', 'HIGH'), inputs: { PIN: pin('7') } }, ...loop], [blinker, later])],
    ['a statement at the start of setup', sketch([print('added'), ...setup], loop, [blinker, later])],
    ['a statement at the end of setup', sketch([...setup, print('added')], loop, [blinker, later])],
    ['a statement at the start of a function', sketch(setup, loop, [procedure('blinker', 'blinker', 600, stack(wait('added', 9), write('bw1', 'HIGH'), wait('bd1', 50), write('bw2', 'LOW'))), later])],
    ['a statement at the end of a function', sketch(setup, loop, [procedure('blinker', 'blinker', 600, stack(write('bw1', 'HIGH'), wait('bd1', 50), write('bw2', 'LOW'), wait('added', 9))), later])],
    ['a statement in setup', sketch([print('sp1'), print('added'), print('sp2')], loop, [blinker, later])],
    ['a pin write in the loop', sketch(setup, [...loop.slice(0, 2), { ...write('added', 'HIGH'), inputs: { PIN: pin('7') } }, ...loop.slice(2)], [blinker, later])],
    ['a function before the others', sketch(setup, loop, [procedure('added', 'aaa_first', 450, stack(wait('ad', 1))), blinker, later])],
    ['a statement in a function', sketch(setup, loop, [procedure('blinker', 'blinker', 600, stack(write('bw1', 'HIGH'), wait('added', 9), wait('bd1', 50), write('bw2', 'LOW'))), later])],
  ])('leaves every other line as it was when %s is added', (_name, after) => {
    const old = lines(generateSketch(before).code);
    const now = lines(generateSketch(after).code);
    expect(now.length).toBeGreaterThan(old.length);
    expect(keepsInOrder(now, old), now.join('\n')).toBe(true);
  });

  // The definitions block's statements that stay in place (a comment here): the lines around them are the
  // blank ones that part them from their neighbours, the sketch's first when nothing comes before them.
  const note = (id: string, text: string) => ({ type: 'code_comment_custom', id, fields: { TEXT: text } });
  const define = (id: string) => ({ type: 'macro_define_custom', id, fields: { NAME: 'LIMIT', VALUE: '3' } });
  const definitions = (defs: Record<string, unknown>[]) =>
    sketch(setup, loop, [{ type: 'controls_global_defs_custom', id: 'defs', x: 0, y: 1200, inputs: { DO: { block: stack(...defs) } } }]);
  const notes = [note('n1', 'one'), note('n2', 'two')];
  it.each([
    ['a statement at the start of the definitions', notes, [note('added', 'new'), ...notes]],
    ['a statement at the end of the definitions', notes, [...notes, note('added', 'new')]],
    ['a statement at the start of the definitions after a macro', [define('m'), ...notes], [define('m'), note('added', 'new'), ...notes]],
    ['a statement at the end of the definitions after a macro', [define('m'), ...notes], [define('m'), ...notes, note('added', 'new')]],
  ])('leaves every other line as it was when %s is added', (_name, old_defs, new_defs) => {
    const old = lines(generateSketch(definitions(old_defs)).code);
    const now = lines(generateSketch(definitions(new_defs)).code);
    expect(now.length).toBeGreaterThan(old.length);
    expect(keepsInOrder(now, old), now.join('\n')).toBe(true);
    // Markers are read only after a blank, a line of markers alone too.
    expect(now.filter((line) => /(^|[^ \t])\/\* @zarn/.test(line))).toEqual([]);
  });

  // Only one stack can take the parting blank lines: two framed there would each span the other's code.
  it('maps each of two definitions stacks to its own lines only', () => {
    const defs = (id: string, y: number, notes: Record<string, unknown>[]) => ({ type: 'controls_global_defs_custom', id, x: 0, y, inputs: { DO: { block: stack(...notes) } } });
    const { code, sourceMap } = generateSketch(
      sketch(setup, loop, [defs('D1', 1200, [note('a1', 'first one'), note('a2', 'first two')]), defs('D2', 1500, [note('b1', 'second one'), note('b2', 'second two')])]),
    );
    const plain = lines(strip_markers(code));
    const ranges = (blockId: string) => sourceMap.mappings.filter((mapping) => mapping.blockId === blockId).map(({ lineStart, lineEnd }) => [lineStart, lineEnd]);
    const own = (...texts: string[]) => texts.map((text) => plain.findIndex((line) => line.includes(text)) + 1);
    for (const [stackId, [first, last], [otherFirst, otherLast]] of [
      ['D1', own('first one', 'first two'), own('second one', 'second two')],
      ['D2', own('second one', 'second two'), own('first one', 'first two')],
    ] as const) {
      const [range, ...more] = ranges(stackId);
      expect(more, stackId).toEqual([]);
      expect(range[0] <= first && last <= range[1], `${stackId} ${range} ${plain.join('\n')}`).toBe(true);
      expect(range[1] < otherFirst || otherLast < range[0], `${stackId} ${range} ${plain.join('\n')}`).toBe(true);
    }
  });

  it("marks a stack on its function's first and last lines, each statement on its own", () => {
    const { code, sourceMap } = generateSketch(before);
    const plain = lines(strip_markers(code));
    for (const [block, signature] of [['setup', 'void setup() {'], ['loop', 'void loop() {']]) {
      const start = plain.indexOf(signature) + 1;
      const end = plain.indexOf('}', start) + 1;
      expect(sourceMap.mappings.filter((mapping) => mapping.blockId === block).map(({ lineStart, lineEnd }) => [lineStart, lineEnd])).toEqual([[start, end]]);
    }
    const owners = plain.map((_, index) => find_mapping(sourceMap, index + 1)?.blockId ?? null);
    expect(owners.slice(plain.indexOf('void loop() {'))).toEqual(['loop', 'w1', 'd1', 'w2', 'd2', 'loop']);
  });
});

function toolboxBlocks(fqbn: string): ToolboxBlock[] {
  return toolboxCategories(parse_board_text(fqbn)).flatMap((category) =>
    'custom' in category.contents ? [] : category.contents.filter((entry): entry is ToolboxBlock => entry.kind === 'block'),
  );
}

// Each toolbox block on its own: value blocks are printed so that they stand in a statement.
function singleBlockWorkspace(entry: ToolboxBlock): object {
  const state = toolboxBlockState(entry);
  const probe = new Blockly.Workspace();
  const isValue = !!probe.newBlock(entry.type).outputConnection;
  probe.dispose();
  const top = isValue ? { type: 'serial_print', id: 'printer', inputs: { MSG: { block: state } } } : state;
  return workspace([top]);
}

describe('markers and source map of every toolbox block', () => {
  for (const fqbn of ['arduino:avr:uno', 'esp32:esp32:esp32c6']) {
    it(`maps every generated line to its block on ${fqbn}`, () => {
      for (const entry of toolboxBlocks(fqbn)) {
        const state = singleBlockWorkspace(entry);
        const ids = new Set<string>();
        assignIds((state as { blocks: { blocks: Record<string, unknown>[] } }).blocks.blocks[0], ids);
        const { code, sourceMap } = generateSketch(state, parse_board_text(fqbn));
        const stripped = strip_markers(code);
        expect(lines(stripped).length, entry.type).toBe(lines(code).length);
        lines(stripped).forEach((line, index) => {
          if (isFrameLine(line) || line.trim().startsWith('#')) return;
          const mapping = find_mapping(sourceMap, index + 1);
          expect(mapping, `${entry.type} line ${index + 1}: ${line}`).not.toBeNull();
          expect(ids.has(mapping!.blockId), `${entry.type} line ${index + 1}`).toBe(true);
        });
        lines(code).forEach((line, index) => {
          const marker = read_block_marker(line);
          if (!marker) return;
          const exact = find_mapping(sourceMap, index + 1, ['exact']);
          expect(exact?.blockId, `${entry.type} marker line ${index + 1}`).toBe(marker.blockId);
        });
      }
    });
  }
});
