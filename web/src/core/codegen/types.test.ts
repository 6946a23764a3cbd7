import { describe, expect, it } from 'vitest';

import { array_element_literal, coerce_return_value, declaration_initial_value, default_literal, normalize_return_type, qualifier_prefix } from './types';

describe('type rules', () => {
  it('normalises unknown return types to int', () => {
    expect(normalize_return_type('uint16_t')).toBe('uint16_t');
    expect(normalize_return_type('void')).toBe('int');
    expect(normalize_return_type('String ')).toBe('int');
  });

  it.each([
    ['float', '0.0'],
    ['double', '0.0'],
    ['bool', 'false'],
    ['char', "'\\0'"],
    ['String', '""'],
    ['uint8_t', '0'],
  ])('default literal of %s', (type, expected) => {
    expect(default_literal(type)).toBe(expected);
  });

  it.each([
    ['String', '0', '""'],
    ['char', '0', "'\\0'"],
    ['int', '0', '0'],
    ['String', '', ''],
    ['String', 'x', 'x'],
  ])('declaration initial value of %s %j', (type, value, expected) => {
    expect(declaration_initial_value(type, value)).toBe(expected);
  });

  it.each([
    ['String', '', '""'],
    ['String', 'String(x)', 'String(x)'],
    ['String', '"a"', '"a"'],
    ['String', '0', '""'],
    ['String', 'x', 'String(x)'],
    ['char', "'a'", "'a'"],
    ['char', '"ab"', '(("ab").charAt(0))'],
    ['char', '0', "'\\0'"],
    ['bool', 'true', 'true'],
    ['bool', 'x', '((x) != 0)'],
    ['int', 'x', 'x'],
  ])('array element literal of %s %j', (type, value, expected) => {
    expect(array_element_literal(type, value)).toBe(expected);
  });

  it.each([
    ['String', '""', 'String("")'],
    ['String', '', 'String("")'],
    ['String', 'String(a)', 'String(a)'],
    ['String', '"t"', 'String("t")'],
    ['bool', 'x', '((x) ? true : false)'],
    ['bool', '', 'false'],
    ['char', "'c'", "'c'"],
    ['char', '65', '((char)(65))'],
    ['byte', 'x', '((byte)(x))'],
    ['unsigned long', 'x', '((unsigned long)(x))'],
    ['float', '', '((float)(0.0))'],
    ['auto', 'x', 'x'],
  ])('return value coercion to %s of %j', (type, value, expected) => {
    expect(coerce_return_value(type, value)).toBe(expected);
  });

  it('maps qualifiers to prefixes', () => {
    expect(['STATIC', 'CONST', 'VOLATILE', 'STATIC_CONST', 'STATIC_VOLATILE', 'NONE'].map(qualifier_prefix)).toEqual([
      'static ',
      'const ',
      'volatile ',
      'static const ',
      'static volatile ',
      '',
    ]);
  });
});
