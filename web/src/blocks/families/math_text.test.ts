import { describe, expect, it } from 'vitest';

import { b, chain, num, sketchOf, txt } from './family_test_support';

/** The expression a value block generates, read from a print statement. */
function expressionOf(block: object): string {
  const code = sketchOf([b('serial_print', {}, { MSG: block })]);
  const match = /Serial\.println\((.*)\);/.exec(code);
  if (!match) throw new Error(code);
  return match[1];
}

describe('math expressions', () => {
  it.each([
    [num('007'), '7'],
    [num('1.50'), '1.5'],
    [num('1e3'), '1000'],
    [b('math_arithmetic', { OP: 'MINUS' }, { A: num(5), B: num(2) }), '(5 - 2)'],
    [b('math_single', { OP: 'NEG' }, { NUM: num(4) }), '(-(4))'],
    [b('math_trig', { OP: 'ACOS' }, { NUM: num(1) }), '(acos(1) * 180.0 / PI)'],
    [b('math_random_int', {}, { FROM: num(1), TO: num(6) }), 'random(1, 6 + 1)'],
    [b('math_modulo', {}, { DIVIDEND: num(10) }), '(10 % 1)'],
    [b('math_constant', { CONSTANT: 'E' }), '2.718281828459045'],
    [b('math_number_property', { PROPERTY: 'DIVISIBLE_BY' }, { NUMBER_TO_CHECK: num(9) }), '((9) % (1) == 0)'],
    [b('math_base_parse_custom', { BASE: '10', VALUE: '-12.5' }), '-12.5'],
    [b('math_bit_write_custom', {}, { NUM: num(13), BIT: num(1), VALUE: num(1) }), '(((13) & ~(1UL << (1))) | (((1) & 1UL) << (1)))'],
    [b('math_bit_set_custom', {}, { NUM: num(8), BIT: num(0) }), '((8) | (1UL << (0)))'],
    [b('text_char_literal_custom', { CHAR: "'" }), "'\\''"],
    [b('text_char', { TEXT: '', CHAR: 'q' }), "'q'"],
    [b('text_to_type_custom', { TYPE: 'char' }, { TEXT: txt('x') }), `((String("x")).length() > 0 ? (String("x")).charAt(0) : '\\0')`],
    [b('text_to_type_custom', { TYPE: 'int16_t' }, { TEXT: txt('7') }), '((int16_t)(String("7").toInt()))'],
    [b('text_ascii_to_number_custom'), `((int)(String('A').length() > 0 ? String('A').charAt(0) : '\\0'))`],
    [txt('say "hi" \\'), '"say \\"hi\\" \\\\"'],
  ])('generates %j', (block, expression) => {
    expect(expressionOf(block)).toBe(expression);
  });

  it('adds the math include once for every block that needs it', () => {
    const code = sketchOf([
      chain(
        b('serial_print', {}, { MSG: b('math_trig', { OP: 'SIN' }, { NUM: num(30) }) }),
        b('serial_print', {}, { MSG: b('math_round', { OP: 'ROUNDUP' }, { NUM: num(2.5) }) }),
        b('serial_print', {}, { MSG: b('math_round_to_custom', {}, { NUM: num(1.234) }) }),
      ),
    ]);
    expect(code.match(/#include <math.h>/g)).toHaveLength(1);
    expect(code).toContain('Serial.println(sin((30) * PI / 180.0));');
    expect(code).toContain('Serial.println(zarn_round_to(1.234, 2));');
    expect(code.match(/double zarn_round_to\(double v, int places\) \{/g)).toHaveLength(1);
  });

  it('parses other bases with strtol and one stdlib include', () => {
    const code = sketchOf([
      chain(
        b('serial_print', {}, { MSG: b('math_base_parse_custom', { BASE: '16', VALUE: 'FF' }) }),
        b('serial_print', {}, { MSG: b('math_base_parse_custom', { BASE: '2', VALUE: '101' }) }),
        b('serial_print', {}, { MSG: b('text_to_type_custom', { TYPE: 'uint8_t' }, { TEXT: txt('9') }) }),
      ),
    ]);
    expect(code.match(/#include <stdlib.h>/g)).toHaveLength(1);
    expect(code).toContain('Serial.println((long)strtol("FF", NULL, 16));');
    expect(code).toContain('Serial.println((long)strtol("101", NULL, 2));');
    expect(code).toContain('Serial.println(((uint8_t)strtoul((String("9")).c_str(), NULL, 10)));');
  });

  it('writes the prime test so that it cannot overflow', () => {
    const code = sketchOf([b('serial_print', {}, { MSG: b('math_number_property', { PROPERTY: 'PRIME' }, { NUMBER_TO_CHECK: num(97) }) })]);
    expect(code).toContain('for (long i = 3; i <= n / i; i += 2) {');
    expect(code).toContain('Serial.println(zarn_is_prime(97));');
  });
});

describe('increments', () => {
  it('declares item once when the variable input is empty', () => {
    const code = sketchOf([
      chain(
        b('math_incdec_custom'),
        b('math_incdec_custom', { OP: 'PRE_DEC' }),
        b('math_compound_assign_custom', { OP: '*=' }, { VALUE: num(3) }),
      ),
    ]);
    expect(code.match(/int item = 0;/g)).toHaveLength(1);
    expect(code).toContain('item++;\n  --item;\n  item *= 3;');
  });

  it('uses the connected variable as the target', () => {
    const code = sketchOf([
      chain(
        b('math_incdec_custom', { OP: 'POST_DEC' }, { VAR: b('var_ref_custom', { NAME: 'count' }) }),
        b('math_auto_add_or_minus', { math_auto_add_minus_type: '--' }, { math_auto_add_minus_output: b('var_ref_custom', { NAME: 'n' }) }),
        b('math_auto_add_or_minus'),
      ),
    ]);
    expect(code).toContain('count--;\n  n--;\n  item++;');
    expect(code).not.toContain('int item');
  });
});

describe('text helpers', () => {
  it('adds each support function once however many blocks use it', () => {
    const substring = (): object => b('text_substring_custom', {}, { TEXT: txt('abcdef'), START: num(2), END: num(4) });
    const code = sketchOf([chain(b('serial_print', {}, { MSG: substring() }), b('serial_print', {}, { MSG: substring() }))]);
    expect(code.match(/String zarn_text_substr_1_based\(String s, int startPos, int endPos\) \{/g)).toHaveLength(1);
    expect(code).toContain('Serial.println(zarn_text_substr_1_based(String("abcdef"), (int)(2), (int)(4)));');
  });

  it('chooses the trim mode', () => {
    expect(expressionOf(b('text_trim_custom', { MODE: 'RIGHT' }, { TEXT: txt(' a ') }))).toBe('zarn_text_trim_mode(String(" a "), 2)');
    expect(expressionOf(b('text_trim_custom', { MODE: 'BOTH' }))).toBe('zarn_text_trim_mode(String(""), 0)');
  });
});
