import { describe, expect, it } from 'vitest';

import { char_literal, escape_c_string, to_identifier, to_variable_name } from './naming';

describe('naming rules', () => {
  it.each([
    ['3 sensor value!', '_3_sensor_value_'],
    ['', 'id'],
    ['ok_Name9', 'ok_Name9'],
    ['温度', '__'],
    ['a'.repeat(60), 'a'.repeat(48)],
    ['9'.repeat(60), `_${'9'.repeat(47)}`],
  ])('to_identifier(%j) = %j', (text, expected) => {
    expect(to_identifier(text)).toBe(expected);
  });

  it.each([
    ['id', 'variable'],
    ['', 'variable'],
    ['count', 'count'],
    ['温度', 'zarnv_u_6e29_5ea6'],
    ['zarnv_u_x', 'zarnv_u_7a_61_72_6e_76_5f_75_5f_78'],
    ['a😀', 'zarnv_u_61_1f600'],
  ])('to_variable_name(%j) = %j', (text, expected) => {
    expect(to_variable_name(text)).toBe(expected);
  });

  it.each([
    ['', "'\\n'"],
    ['\\n', "'\\n'"],
    [' \\t ', "'\\t'"],
    ['\\r', "'\\r'"],
    ['\\x', "'\\\\'"],
    ["'", "'\\''"],
    ['AB', "'A'"],
  ])('char_literal(%j) = %j', (text, expected) => {
    expect(char_literal(text)).toBe(expected);
  });

  it('escapes backslashes and quotes for C strings', () => {
    expect(escape_c_string('say "hi" \\ bye')).toBe('say \\"hi\\" \\\\ bye');
  });
});
