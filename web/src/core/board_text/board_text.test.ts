import { describe, expect, it } from 'vitest';
import {
  board_base,
  board_option,
  board_platform,
  canonical_board_text,
  format_board_text,
  parse_board_text,
  same_board,
  same_board_ignoring_options,
} from './board_text';

describe('parse_board_text', () => {
  // text → package, architecture, board, options as written
  it.each([
    ['arduino:avr:uno', 'arduino', 'avr', 'uno', []],
    ['arduino:avr:uno:cpu=atmega328p', 'arduino', 'avr', 'uno', [['cpu', 'atmega328p']]],
    [' arduino : avr : uno ', 'arduino', 'avr', 'uno', []],
    ['esp32:esp32:esp32c6: PartitionScheme=app3M , FlashSize=16M', 'esp32', 'esp32', 'esp32c6', [['PartitionScheme', 'app3M'], ['FlashSize', '16M']]],
    ['\u00a0arduino:avr:nano:cpu=atmega328old\u00a0', 'arduino', 'avr', 'nano', [['cpu', 'atmega328old']]],
    ['\u0085arduino:avr:uno\u3000', 'arduino', 'avr', 'uno', []],
    ['arduino:avr:nano:CPU=atmega328', 'arduino', 'avr', 'nano', [['CPU', 'atmega328']]],
    // U+FEFF is no white space: kept, not trimmed.
    ['a:b:c\ufeff', 'a', 'b', 'c\ufeff', []],
  ])('%j parses', (text, pkg, architecture, board, options) => {
    expect(parse_board_text(text)).toEqual({ package: pkg, architecture, board, options: options.map(([key, value]) => ({ key, value })) });
  });

  it.each([
    [''],
    ['uno'],
    ['arduino:avr'],
    ['arduino:avr:'],
    ['a::c'],
    [':avr:uno'],
    ['a:b:c:d:e'],
    ['a b:c:d'],
    ['a:b\u3000c:d'],
    ['a:b:c\u00a0d'],
    ['a:b:c:'],
    ['a:b:c: '],
    ['a:b:c:x=1,'],
    ['a:b:c:,x=1'],
    ['a:b:c:x'],
    ['a:b:c:x=1=2'],
    ['a:b:c:=1'],
    ['a:b:c:x='],
    ['a:b:c:x=1,X=2'],
    ['a:b:c:x=1,x=1'],
    ['a:b:c:x=a b'],
    ['a:b:c:x=1:y=2'],
  ])('%j is no board text', (text) => {
    expect(parse_board_text(text)).toBeNull();
  });

  it.each([[null], [undefined]])('%j is no board text', (text) => {
    expect(parse_board_text(text)).toBeNull();
  });
});

describe('board text parts', () => {
  const board = (text: string) => {
    const parsed = parse_board_text(text);
    if (parsed === null) throw new Error(text);
    return parsed;
  };

  it('formats back in the written order, and canonically by lower-cased key', () => {
    const written = board(' esp32:esp32:esp32c6: PartitionScheme=app3M , flashSize=16M ');
    expect(format_board_text(written)).toBe('esp32:esp32:esp32c6:PartitionScheme=app3M,flashSize=16M');
    expect(canonical_board_text(written)).toBe('esp32:esp32:esp32c6:flashSize=16M,PartitionScheme=app3M');
    expect(format_board_text(board('arduino:avr:uno'))).toBe('arduino:avr:uno');
    expect(board_base(written)).toBe('esp32:esp32:esp32c6');
    expect(board_platform(written)).toBe('esp32:esp32');
  });

  it('reads an option whatever the case of its key', () => {
    const nano = board('arduino:avr:nano:CPU=atmega328');
    expect(board_option(nano, 'cpu')).toBe('atmega328');
    expect(board_option(nano, 'flashsize')).toBeUndefined();
  });

  // a, b → same board, same board ignoring options
  it.each([
    ['arduino:avr:uno', ' arduino:avr:uno ', true, true],
    ['a:b:c:x=1,y=2', 'a:b:c:y=2,x=1', true, true],
    ['a:b:c:x=1', 'a:b:c:x=2', false, true],
    ['a:b:c:x=1', 'a:b:c', false, true],
    ['a:b:c:cpu=1', 'a:b:c:CPU=1', false, true],
    ['a:b:c', 'a:b:d', false, false],
    ['a:b:c', 'A:b:c', false, false],
  ])('%j and %j', (a, b, same, base) => {
    expect(same_board(board(a), board(b))).toBe(same);
    expect(same_board_ignoring_options(board(a), board(b))).toBe(base);
  });
});
