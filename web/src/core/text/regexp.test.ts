import { describe, expect, it } from 'vitest';
import { escape_regexp } from './regexp';

describe('escape_regexp', () => {
  // Each text beside one its unescaped form would also match.
  it.each([
    ['a.b', 'aXb'],
    ['x*y+z?', 'yyyz'],
    ['^a$', 'a'],
    ['a{2}', 'aa'],
    ['(a|b)', 'b'],
    ['[ab]', 'a'],
    ['a\\d', 'a1'],
    ['Serial.print(1+1)', 'SerialXprint11'],
  ])('matches %s literally, not %s', (text, other) => {
    expect(new RegExp(`^${text}$`).test(other)).toBe(true);
    const literal = new RegExp(`^${escape_regexp(text)}$`);
    expect(literal.test(text)).toBe(true);
    expect(literal.test(other)).toBe(false);
  });
});
