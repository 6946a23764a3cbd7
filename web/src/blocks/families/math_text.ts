// Generators of the math and text blocks, with the support functions that
// sketches get once when a block needs them.
import type { Block } from 'blockly/core';

import type { ArduinoGenerator } from '../generator';
import { fieldOr, lines, register, valueOr } from './family_support';

/** Support functions by tag; each defines exactly one function. */
export const mathTextSupport: Record<string, string> = {
  aux_round_to: `double zarn_round_to(double v, int places) {
double scale = pow(10.0, places);
return round(v * scale) / scale;
}`,
  // i <= n / i rather than i * i <= n: the square overflows near the top of long.
  aux_is_prime: `bool zarn_is_prime(long n) {
if (n <= 1) return false;
if (n == 2) return true;
if (n % 2 == 0) return false;
for (long i = 3; i <= n / i; i += 2) {
if (n % i == 0) return false;
}
return true;
}`,
  aux_text_to_bool: `bool zarn_text_to_bool(String s) {
s.trim();
s.toLowerCase();
if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
if (s == "0" || s == "false" || s == "no" || s == "off") return false;
return s.toInt() != 0;
}`,
  aux_text_substr_1_based: `String zarn_text_substr_1_based(String s, int startPos, int endPos) {
int length = (int)s.length();
int start = startPos - 1;
if (start < 0) start = 0;
if (start > length) start = length;
int end = endPos;
if (end < start) end = start;
if (end > length) end = length;
return s.substring(start, end);
}`,
  aux_text_case_convert: `String zarn_text_case_convert(String s, bool upper) {
if (upper) {
s.toUpperCase();
} else {
s.toLowerCase();
}
return s;
}`,
  aux_text_trim_mode: `String zarn_text_trim_mode(String s, int mode) {
int start = 0;
int end = (int)s.length();
if (mode == 0 || mode == 1) {
while (start < end && (unsigned char)s.charAt(start) <= 32) start++;
}
if (mode == 0 || mode == 2) {
while (end > start && (unsigned char)s.charAt(end - 1) <= 32) end--;
}
if (start >= end) return String("");
return s.substring(start, end);
}`,
  aux_text_count_occurrence: `int zarn_text_count_occurrence(String haystack, String needle) {
if (needle.length() == 0) return 0;
int count = 0;
int from = 0;
for (;;) {
int at = haystack.indexOf(needle, from);
if (at < 0) break;
count++;
from = at + (int)needle.length();
}
return count;
}`,
  aux_text_replace_all: `String zarn_text_replace_all(String src, String from, String to) {
if (from.length() == 0) return src;
String result;
int pos = 0;
for (;;) {
int at = src.indexOf(from, pos);
if (at < 0) break;
result += src.substring(pos, at);
result += to;
pos = at + (int)from.length();
}
result += src.substring(pos);
return result;
}`,
  aux_text_reverse: `String zarn_text_reverse(String s) {
String result;
result.reserve(s.length());
for (int i = (int)s.length() - 1; i >= 0; i--) result += s.charAt(i);
return result;
}`,
};

function support(gen: ArduinoGenerator, tag: string): void {
  gen.addDeclaration(tag, mathTextSupport[tag]);
}

const stdlibInclude = '#include <stdlib.h>';

function numberText(raw: unknown): string {
  const value = Number(raw);
  return Number.isFinite(value) ? String(value) : '0';
}

function incrementTarget(gen: ArduinoGenerator, block: Block): string {
  const code = block.getInput('VAR') ? gen.valueToCode(block, 'VAR', gen.ORDER_ATOMIC).trim() : '';
  if (code !== '') return code;
  gen.autoDeclare('item');
  return 'item';
}

function registerArithmetic(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;
  const n = (block: Block, name = 'NUM', fallback = '0'): string => valueOr(gen, block, name, fallback);

  register(gen, ['math_number'], (block) => [numberText(block.getFieldValue('NUM')), atomic]);
  register(gen, ['math_arithmetic'], (block) => {
    const a = n(block, 'A');
    const b = n(block, 'B');
    const op = fieldOr(block, 'OP', 'ADD');
    if (op === 'POWER') {
      gen.ensureMath();
      return [`pow(${a}, ${b})`, atomic];
    }
    const symbol = { ADD: '+', MINUS: '-', MULTIPLY: '*', DIVIDE: '/' }[op] ?? '+';
    return [`(${a} ${symbol} ${b})`, atomic];
  });
  register(gen, ['math_single'], (block) => {
    const x = n(block);
    const withMath: Record<string, string> = {
      ROOT: `sqrt(${x})`,
      LN: `log(${x})`,
      LOG10: `log10(${x})`,
      EXP: `exp(${x})`,
      POW10: `pow(10, ${x})`,
    };
    const op = fieldOr(block, 'OP', '');
    if (op in withMath) {
      gen.ensureMath();
      return [withMath[op], atomic];
    }
    return [op === 'ABS' ? `abs(${x})` : op === 'NEG' ? `(-(${x}))` : x, atomic];
  });
  register(gen, ['math_trig'], (block) => {
    gen.ensureMath();
    const x = n(block);
    const op = fieldOr(block, 'OP', '');
    if (['SIN', 'COS', 'TAN'].includes(op)) return [`${op.toLowerCase()}((${x}) * PI / 180.0)`, atomic];
    if (['ASIN', 'ACOS', 'ATAN'].includes(op)) return [`(${op.toLowerCase()}(${x}) * 180.0 / PI)`, atomic];
    return [x, atomic];
  });
  register(gen, ['math_round'], (block) => {
    gen.ensureMath();
    const op = fieldOr(block, 'OP', 'ROUND');
    const fn = op === 'ROUNDUP' ? 'ceil' : op === 'ROUNDDOWN' ? 'floor' : 'round';
    return [`${fn}(${n(block)})`, atomic];
  });
  register(gen, ['math_atan2'], (block) => {
    gen.ensureMath();
    return [`(atan2(${n(block, 'Y', '1')}, ${n(block, 'X', '1')}) * 180.0 / PI)`, atomic];
  });
  register(gen, ['math_number_property'], (block) => {
    const x = n(block, 'NUMBER_TO_CHECK');
    switch (fieldOr(block, 'PROPERTY', '')) {
      case 'EVEN':
        return [`((${x}) % 2 == 0)`, atomic];
      case 'ODD':
        return [`((${x}) % 2 != 0)`, atomic];
      case 'WHOLE':
        gen.ensureMath();
        return [`(floor(${x}) == (${x}))`, atomic];
      case 'POSITIVE':
        return [`((${x}) > 0)`, atomic];
      case 'NEGATIVE':
        return [`((${x}) < 0)`, atomic];
      case 'DIVISIBLE_BY':
        return [`((${x}) % (${n(block, 'DIVISOR', '1')}) == 0)`, atomic];
      case 'PRIME':
        support(gen, 'aux_is_prime');
        return [`zarn_is_prime(${x})`, atomic];
      default:
        return ['false', atomic];
    }
  });
  register(gen, ['math_modulo'], (block) => [`(${n(block, 'DIVIDEND')} % ${n(block, 'DIVISOR', '1')})`, atomic]);
  register(gen, ['math_constrain'], (block) => [
    `constrain(${n(block, 'VALUE')}, ${n(block, 'LOW')}, ${n(block, 'HIGH')})`,
    atomic,
  ]);
  register(gen, ['math_random_int'], (block) => [`random(${n(block, 'FROM')}, ${n(block, 'TO', '100')} + 1)`, atomic]);
  register(gen, ['math_random_float'], () => ['(random(0, 10000) / 10000.0)', atomic]);
  register(gen, ['math_constant'], (block) => {
    const constants: Record<string, string> = {
      PI: 'PI',
      E: '2.718281828459045',
      GOLDEN_RATIO: '1.61803398875',
      SQRT2: '1.41421356237',
      SQRT1_2: '0.70710678118',
      INFINITY: 'INFINITY',
    };
    return [constants[fieldOr(block, 'CONSTANT', '')] ?? '0', atomic];
  });
  register(gen, ['math_change'], (block) => {
    const v = gen.toVariableName(block.getField('VAR')?.getText() || 'item');
    gen.autoDeclare(v);
    return lines(`${v} += ${n(block, 'DELTA')};`);
  });
  register(gen, ['math_map_custom'], (block) => [
    `map(${n(block, 'VALUE')}, ${n(block, 'FROM_LOW')}, ${n(block, 'FROM_HIGH', '1023')}, ${n(block, 'TO_LOW')}, ${n(block, 'TO_HIGH', '255')})`,
    atomic,
  ]);
  register(gen, ['math_minmax_custom'], (block) => {
    const a = n(block, 'A');
    const b = n(block, 'B');
    const cmp = fieldOr(block, 'OP', 'MIN') === 'MAX' ? '>' : '<';
    return [`((${a}) ${cmp} (${b}) ? (${a}) : (${b}))`, atomic];
  });
  register(gen, ['math_base_parse_custom'], (block) => {
    const base = Number.parseInt(fieldOr(block, 'BASE', '10'), 10);
    const radix = Number.isNaN(base) ? 10 : base;
    const text = fieldOr(block, 'VALUE', '').trim() || '0';
    if (radix === 10 && /^[+-]?[0-9]+(\.[0-9]+)?$/.test(text)) return [text, atomic];
    gen.addInclude('stdlib', stdlibInclude);
    return [`(long)strtol("${gen.escapeCString(text)}", NULL, ${radix})`, atomic];
  });
  register(gen, ['math_round_to_custom'], (block) => {
    gen.ensureMath();
    support(gen, 'aux_round_to');
    return [`zarn_round_to(${n(block)}, ${n(block, 'PLACES', '2')})`, atomic];
  });
}

function registerBits(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;
  const n = (block: Block, name: string): string => valueOr(gen, block, name, '0');

  register(gen, ['math_bitwise_not_custom'], (block) => [`(~(${n(block, 'NUM')}))`, atomic]);
  register(gen, ['math_bitwise_op_custom'], (block) => {
    const symbol = { SHL: '<<', SHR: '>>', OR: '|', XOR: '^' }[fieldOr(block, 'OP', 'AND')] ?? '&';
    return [`((${n(block, 'A')}) ${symbol} (${n(block, 'B')}))`, atomic];
  });
  register(gen, ['math_highlow_byte_custom'], (block) => [
    `${fieldOr(block, 'PART', 'HIGH') === 'LOW' ? 'lowByte' : 'highByte'}(${n(block, 'NUM')})`,
    atomic,
  ]);
  register(gen, ['math_combine_word_custom'], (block) => [`word(${n(block, 'HIGH')}, ${n(block, 'LOW')})`, atomic]);
  register(gen, ['math_bit_read_custom'], (block) => [`bitRead(${n(block, 'NUM')}, ${n(block, 'BIT')})`, atomic]);
  register(gen, ['math_bit_write_custom'], (block) => {
    const bit = n(block, 'BIT');
    return [`(((${n(block, 'NUM')}) & ~(1UL << (${bit}))) | (((${n(block, 'VALUE')}) & 1UL) << (${bit})))`, atomic];
  });
  register(gen, ['math_bit_set_custom'], (block) => [`((${n(block, 'NUM')}) | (1UL << (${n(block, 'BIT')})))`, atomic]);
  register(gen, ['math_bit_clear_custom'], (block) => [
    `((${n(block, 'NUM')}) & ~(1UL << (${n(block, 'BIT')})))`,
    atomic,
  ]);

  register(gen, ['math_incdec_custom'], (block) => {
    const t = incrementTarget(gen, block);
    const op = fieldOr(block, 'OP', 'POST_INC');
    const code = op === 'PRE_INC' ? `++${t};` : op === 'POST_DEC' ? `${t}--;` : op === 'PRE_DEC' ? `--${t};` : `${t}++;`;
    return lines(code);
  });
  register(gen, ['math_compound_assign_custom'], (block) => {
    const t = incrementTarget(gen, block);
    return lines(`${t} ${fieldOr(block, 'OP', '+=')} ${n(block, 'VALUE')};`);
  });
  register(gen, ['math_auto_add_or_minus'], (block) => {
    const t = gen.readNameInput(block, 'math_auto_add_minus_output', 'VAR', 'item');
    return lines(fieldOr(block, 'math_auto_add_minus_type', '++') === '--' ? `${t}--;` : `${t}++;`);
  });
}

function textToType(type: string, s: string, gen: ArduinoGenerator): string {
  switch (type) {
    case 'String':
      return s;
    case 'long':
    case 'int8_t':
    case 'int16_t':
    case 'int32_t':
      return `((${type})(${s}.toInt()))`;
    case 'float':
    case 'double':
      return `((${type})(${s}.toFloat()))`;
    case 'unsigned int':
    case 'unsigned long':
    case 'uint8_t':
    case 'byte':
    case 'uint16_t':
    case 'uint32_t':
      gen.addInclude('stdlib', stdlibInclude);
      return `((${type})strtoul((${s}).c_str(), NULL, 10))`;
    case 'bool':
      support(gen, 'aux_text_to_bool');
      return `zarn_text_to_bool(${s})`;
    case 'char':
      return `((${s}).length() > 0 ? (${s}).charAt(0) : '\\0')`;
    default:
      return `((int)(${s}.toInt()))`;
  }
}

function registerText(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;
  const t = (block: Block, name: string, fallback = '""'): string => valueOr(gen, block, name, fallback);

  register(gen, ['text'], (block) => [`"${gen.escapeCString(fieldOr(block, 'TEXT', ''))}"`, atomic]);
  register(gen, ['text_char_literal_custom'], (block) => [gen.charLiteral(fieldOr(block, 'CHAR', 'A')), atomic]);
  register(gen, ['text_char'], (block) => [
    gen.charLiteral(fieldOr(block, 'TEXT', fieldOr(block, 'CHAR', 'A'))),
    atomic,
  ]);
  register(gen, ['value_to_text_custom'], (block) => [`String(${t(block, 'VALUE', '0')})`, atomic]);
  register(gen, ['text_concat_custom'], (block) => [`(String(${t(block, 'A')}) + String(${t(block, 'B')}))`, atomic]);
  register(gen, ['text_to_type_custom'], (block) => [
    textToType(fieldOr(block, 'TYPE', 'int'), `String(${t(block, 'TEXT')})`, gen),
    atomic,
  ]);
  register(gen, ['text_starts_ends_custom'], (block) => {
    const method = fieldOr(block, 'MODE', 'STARTS') === 'ENDS' ? 'endsWith' : 'startsWith';
    return [`(String(${t(block, 'TEXT')}).${method}(String(${t(block, 'PATTERN')})))`, atomic];
  });
  register(gen, ['text_ascii_from_number_custom'], (block) => [`((char)(${t(block, 'NUM', '65')}))`, atomic]);
  register(gen, ['text_ascii_to_number_custom'], (block) => {
    const c = t(block, 'CHAR', "'A'");
    return [`((int)(String(${c}).length() > 0 ? String(${c}).charAt(0) : '\\0'))`, atomic];
  });
  register(gen, ['text_substring_custom'], (block) => {
    support(gen, 'aux_text_substr_1_based');
    return [
      `zarn_text_substr_1_based(String(${t(block, 'TEXT')}), (int)(${t(block, 'START', '1')}), (int)(${t(block, 'END', '1')}))`,
      atomic,
    ];
  });
  register(gen, ['text_case_convert_custom'], (block) => {
    support(gen, 'aux_text_case_convert');
    const upper = fieldOr(block, 'MODE', 'UPPER') === 'UPPER' ? 'true' : 'false';
    return [`zarn_text_case_convert(String(${t(block, 'TEXT')}), ${upper})`, atomic];
  });
  register(gen, ['text_trim_custom'], (block) => {
    support(gen, 'aux_text_trim_mode');
    const mode = { LEFT: '1', RIGHT: '2' }[fieldOr(block, 'MODE', 'BOTH')] ?? '0';
    return [`zarn_text_trim_mode(String(${t(block, 'TEXT')}), ${mode})`, atomic];
  });
  register(gen, ['text_count_occurrence_custom'], (block) => {
    support(gen, 'aux_text_count_occurrence');
    return [`zarn_text_count_occurrence(String(${t(block, 'HAYSTACK')}), String(${t(block, 'NEEDLE')}))`, atomic];
  });
  register(gen, ['text_replace_all_custom'], (block) => {
    support(gen, 'aux_text_replace_all');
    return [
      `zarn_text_replace_all(String(${t(block, 'TEXT')}), String(${t(block, 'FROM')}), String(${t(block, 'TO')}))`,
      atomic,
    ];
  });
  register(gen, ['text_reverse_custom'], (block) => {
    support(gen, 'aux_text_reverse');
    return [`zarn_text_reverse(String(${t(block, 'TEXT')}))`, atomic];
  });
}

/** Registers the generators of the math and text blocks. */
export function registerMathTextGenerators(gen: ArduinoGenerator): void {
  registerArithmetic(gen);
  registerBits(gen);
  registerText(gen);
}
