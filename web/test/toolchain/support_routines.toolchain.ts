// The support routines that generated sketches carry (text, math and array
// helpers, the debounced button) run on a simulated ATmega328P; what the
// sketch prints on its serial port must match the expected values.
import { afterAll, describe, expect, it } from 'vitest';

import { b, chain, familyGenerator, num, stacked, txt, workspaceWith } from '../../src/blocks/families/family_test_support';
import { AvrWorkbench, runOnSimulator, toolsPresent } from './avr_toolchain';
import type { PinEvent } from './avr_toolchain';

const haveTools = toolsPresent(['arduino-builder', 'avr-gcc', 'cc']);

const say = (value: object): object => b('serial_print', {}, { MSG: value });
const concat = (a: object, c: object): object => b('text_concat_custom', {}, { A: a, B: c });
/** Brackets make empty results and blanks visible in the output. */
const bracketed = (value: object): object => say(concat(txt('['), concat(value, txt(']'))));
const substring = (text: string, start: number, end: number): object =>
  bracketed(b('text_substring_custom', {}, { TEXT: txt(text), START: num(start), END: num(end) }));
const replaceAll = (text: string, from: string, to: string): object =>
  bracketed(b('text_replace_all_custom', {}, { TEXT: txt(text), FROM: txt(from), TO: txt(to) }));
const count = (needle: string, haystack: string): object => say(b('text_count_occurrence_custom', {}, { NEEDLE: txt(needle), HAYSTACK: txt(haystack) }));
const toBool = (text: string): object => say(b('text_to_type_custom', { TYPE: 'bool' }, { TEXT: txt(text) }));
const roundTo = (value: number, places: number): object => say(b('math_round_to_custom', {}, { NUM: num(value), PLACES: num(places) }));
const prime = (n: number): object => say(b('math_number_property', { PROPERTY: 'PRIME' }, { NUMBER_TO_CHECK: num(n) }));

/** Prints the first `count` elements of an array joined with commas. */
function printArray(name: string, count: number): object {
  const item = (i: number): object => b('value_to_text_custom', {}, { VALUE: b('array_get_1d_custom', { NAME: name }, { IDX: num(i) }) });
  let joined = item(count - 1);
  for (let i = count - 2; i >= 0; --i) joined = concat(item(i), concat(txt(','), joined));
  return say(joined);
}

const push = (value: number, name = 'arr1', len = 'arr1_len'): object => b('array_push_1d_custom', { NAME: name, LEN_VAR: len }, { VALUE: num(value) });
const row = (...values: number[]): object => ({
  ...b('array_row_literal_custom', {}, Object.fromEntries(values.map((v, i) => [`VALUE${i}`, num(v)]))),
  extraState: `<mutation items="${values.length}"></mutation>`,
});
const find2d = (value: number): object => say(b('array_find_2d_custom', {}, { VALUE: num(value) }));

const textAndMath: [object, string][] = [
  [substring('abcdef', 2, 4), '[bcd]'],
  [substring('abcdef', 0, 3), '[abc]'],
  [substring('abcdef', 4, 99), '[def]'],
  [substring('abcdef', 5, 2), '[]'],
  [replaceAll('blue fish blue sky', 'blue', 'green'), '[green fish green sky]'],
  [replaceAll('aaa', 'a', 'aa'), '[aaaaaa]'],
  [replaceAll('abc', '', 'x'), '[abc]'],
  [say(b('text_count_occurrence_custom', {}, { NEEDLE: txt('aa'), HAYSTACK: txt('aaaa') })), '2'],
  [say(b('text_count_occurrence_custom', {}, { NEEDLE: txt('go'), HAYSTACK: txt('go go stop go') })), '3'],
  [bracketed(b('text_trim_custom', { MODE: 'LEFT' }, { TEXT: txt('  sample  ') })), '[sample  ]'],
  [bracketed(b('text_trim_custom', { MODE: 'RIGHT' }, { TEXT: txt('  sample  ') })), '[  sample]'],
  [bracketed(b('text_trim_custom', { MODE: 'BOTH' }, { TEXT: txt(' \t ') })), '[]'],
  [bracketed(b('text_case_convert_custom', { MODE: 'UPPER' }, { TEXT: txt('mixCase') })), '[MIXCASE]'],
  [bracketed(b('text_case_convert_custom', { MODE: 'LOWER' }, { TEXT: txt('mixCase') })), '[mixcase]'],
  [bracketed(b('text_reverse_custom', {}, { TEXT: txt('planet') })), '[tenalp]'],
  [say(b('text_to_type_custom', { TYPE: 'bool' }, { TEXT: txt('Yes ') })), '1'],
  [say(b('text_to_type_custom', { TYPE: 'bool' }, { TEXT: txt('2') })), '1'],
  [say(b('text_to_type_custom', { TYPE: 'bool' }, { TEXT: txt('off') })), '0'],
  [say(b('math_arithmetic', { OP: 'MULTIPLY' }, { A: b('math_round_to_custom', {}, { NUM: num(3.14159), PLACES: num(3) }), B: num(1000) })), '3142.00'],
  [prime(2147483647), '1'],
  [prime(2147117569), '0'],
  [prime(2147483629), '1'],
  [prime(97), '1'],
  [prime(91), '0'],
  [prime(2), '1'],
  [prime(1), '0'],
  // The edges: positions before the start, empty texts and needles, overlapping matches, words in any
  // case, rounding to tens and halves away from zero, numbers below two.
  [substring('abcdef', -3, 2), '[ab]'],
  [substring('', 1, 3), '[]'],
  [replaceAll('aaaa', 'aa', 'b'), '[bb]'],
  [replaceAll('', 'a', 'b'), '[]'],
  [count('', 'abc'), '0'],
  [count('x', ''), '0'],
  [bracketed(b('text_reverse_custom', {}, { TEXT: txt('') })), '[]'],
  [bracketed(b('text_case_convert_custom', { MODE: 'UPPER' }, { TEXT: txt('a1-b') })), '[A1-B]'],
  [bracketed(b('text_trim_custom', { MODE: 'LEFT' }, { TEXT: txt('') })), '[]'],
  [toBool(' TRUE '), '1'],
  [toBool('NO'), '0'],
  [toBool('abc'), '0'],
  [toBool('-3'), '1'],
  [roundTo(1234.5, -2), '1200.00'],
  [roundTo(2.5, 0), '3.00'],
  [roundTo(-2.5, 0), '-3.00'],
  [prime(0), '0'],
  [prime(-7), '0'],
  [prime(4), '0'],
  [prime(9), '0'],
  [prime(3), '1'],
];

const arrays: [object, string][] = [
  [chain(push(5), push(3), push(9), push(1), push(7), push(8), push(4), say(b('var_ref_custom', { NAME: 'arr1_len' }))), '6'],
  [chain(b('array_sort_1d_custom'), printArray('arr1', 6)), '1,3,5,7,8,9'],
  [chain(b('array_rotate_1d_custom', { DIR: 'LEFT' }, { STEP: num(1) }), printArray('arr1', 6)), '3,5,7,8,9,1'],
  [chain(b('array_rotate_1d_custom', { DIR: 'RIGHT' }, { STEP: num(2) }), printArray('arr1', 6)), '9,1,3,5,7,8'],
  [chain(b('array_rotate_1d_custom', { DIR: 'LEFT' }, { STEP: num(-1) }), printArray('arr1', 6)), '8,9,1,3,5,7'],
  [chain(b('array_sort_1d_custom', { ORDER: 'DESC' }), printArray('arr1', 6)), '9,8,7,5,3,1'],
  [chain(b('array_remove_1d_custom', {}, { IDX: num(0) }), b('array_insert_1d_custom', {}, { IDX: num(2), VALUE: num(6) }), printArray('arr1', 6)), '8,7,6,5,3,1'],
  [say(b('array_find_1d_custom', {}, { VALUE: num(5) })), '3'],
  [say(b('array_contains_1d_custom', {}, { VALUE: num(4) })), '0'],
  [chain(b('array_reverse_1d_custom'), printArray('arr1', 6)), '1,3,5,6,7,8'],
  [chain(push(5, 'dup', 'dup_len'), push(3, 'dup', 'dup_len'), push(5, 'dup', 'dup_len'), push(1, 'dup', 'dup_len'), push(3, 'dup', 'dup_len'), push(5, 'dup', 'dup_len'), b('array_sort_1d_custom', { NAME: 'dup', LEN_VAR: 'dup_len' }), printArray('dup', 6)), '1,3,3,5,5,5'],
  [chain(b('array_push_row_2d_custom', {}, { VALUE: row(1, 2) }), b('array_push_row_2d_custom', {}, { VALUE: row(3, 4, 5, 6) }), find2d(4)), '4'],
  [chain(b('array_insert_row_2d_custom', {}, { ROW_IDX: num(0), VALUE: num(7) }), find2d(4)), '7'],
  [say(b('array_contains_2d_custom', {}, { VALUE: num(9) })), '0'],
  [chain(b('array_remove_row_2d_custom', {}, { ROW_IDX: num(0) }), find2d(2)), '1'],
];

/** The button presses on pin 2 (PD2) and the events they must fire, in order. */
const presses: [number, number][] = [
  [100, 200], // single click
  [1000, 1100], [1200, 1300], // double click
  [2000, 3000], // long press
  [3500, 3600], // a single click again after the double click
  [4200, 4205], [4210, 4300], // a bouncing single click
];
const expectedEvents = ['SINGLE', 'DOUBLE', 'LONG', 'SINGLE', 'SINGLE'];

function generate(blocks: object[]): string {
  return familyGenerator().workspaceToCode(workspaceWith(blocks));
}

describe.skipIf(!haveTools)('support routines on a simulated ATmega328P', () => {
  const bench = haveTools ? new AvrWorkbench() : null;
  afterAll(() => bench?.dispose());

  it('computes the text, math and array helpers', async () => {
    const steps = [...textAndMath, ...arrays];
    const sketch = generate(
      stacked(
        b('controls_global_defs_custom', {}, {
          DO: chain(b('array_declare_1d_empty_custom', {}, { LEN: num(6) }), b('array_declare_2d_custom', { ROWS: '3', COLS: '3' })),
        }),
        b('controls_setup_custom', {}, { DO: chain(...steps.map(([block]) => block), say(txt('ZARN_DONE'))) }),
      ),
    );
    const [compiled] = await bench!.compileAll([{ name: 'support', code: sketch, fqbn: 'arduino:avr:uno' }]);
    expect(compiled.ok, compiled.output).toBe(true);
    const output = await runOnSimulator(bench!, compiled.elf, 60_000);
    expect(output).toEqual(steps.map(([, expected]) => expected));
  });

  it('fires single, double and long button events with debouncing', async () => {
    const button = (event: string): object =>
      b('io_multi_button_event', { EVENT: event }, { PIN: num(2), LEVEL: b('io_level', { LEVEL: 'HIGH' }), DO: say(txt(event)) });
    const done = {
      type: 'controls_if',
      inputs: {
        IF0: { block: b('logic_compare', { OP: 'GT' }, { A: b('control_system_runtime'), B: num(5000) }) },
        DO0: { block: say(txt('ZARN_DONE')) },
      },
    };
    const sketch = generate([b('controls_loop_custom', {}, { DO: chain(button('SINGLE'), button('DOUBLE'), button('LONG'), done) })]);
    const [compiled] = await bench!.compileAll([{ name: 'button', code: sketch, fqbn: 'arduino:avr:uno' }]);
    expect(compiled.ok, compiled.output).toBe(true);
    const events: PinEvent[] = presses.flatMap(([down, up]) => [
      { atMs: down, port: 'D', bit: 2, level: 1 as const },
      { atMs: up, port: 'D', bit: 2, level: 0 as const },
    ]);
    expect(await runOnSimulator(bench!, compiled.elf, 10_000, events)).toEqual(expectedEvents);
  });
});
