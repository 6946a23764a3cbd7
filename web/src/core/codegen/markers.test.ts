import { describe, expect, it } from 'vitest';

import { begin_marker, block_marker, boundary_payload, decode_utf8_hex, end_marker, owns_a_line, read_block_marker, strip_markers, wrap_fragment } from './markers';

const origin = { blockId: 'blk', blockType: 'io_digital_write' };

function payloadOf(marker: string): unknown {
  const hex = /v1:([0-9a-f]+) \*\//.exec(marker)?.[1] ?? '';
  return JSON.parse(decode_utf8_hex(hex) ?? 'null');
}

describe('markers', () => {
  it('encodes block ids as hex of their UTF-8 bytes', () => {
    expect(block_marker('a界')).toBe('/* @zarn:v1:61e7958c */');
    expect(read_block_marker(`x(); ${block_marker('a界')}`)?.blockId).toBe('a界');
    expect(read_block_marker('x(); /* @zarn:v1:zz */')).toBeNull();
  });

  it('writes payload members in order and normalises section and confidence', () => {
    const marker = begin_marker(boundary_payload({ boundaryId: 'b1', blockId: 'x', section: 'nowhere', confidence: 'sure' }));
    expect(JSON.stringify(payloadOf(marker))).toBe('{"boundaryId":"b1","blockId":"x","blockType":"unknown","section":"unknown","confidence":"low"}');
    expect(end_marker('b1')).toBe('/* @zarn-source-end:v1:6231 */');
  });

  it('refuses payloads without boundary or block id with the system texts', () => {
    expect(() => boundary_payload({ boundaryId: ' ', blockId: 'x' })).toThrow('源码映射边界缺少 boundaryId');
    expect(() => boundary_payload({ boundaryId: 'b1', blockId: '' })).toThrow('源码映射边界缺少 blockId');
    expect(() => wrap_fragment('x();\n', { blockId: '', blockType: 't' }, { boundaryId: 'b1', section: 'loop', confidence: 'exact' })).toThrow(
      '源码映射边界缺少 blockId',
    );
  });

  it('wraps the first and last lines with content and keeps line breaks', () => {
    const fragment = '\r\nif (a) {  \r\n  b();\r\n}\n\n';
    const wrapped = wrap_fragment(fragment, origin, { boundaryId: 'b1', section: 'loop', confidence: 'exact' });
    const lines = wrapped.split(/(?<=\n)/);
    expect(lines[0]).toBe('\r\n');
    expect(lines[1]).toMatch(/^if \(a\) \{ \/\* @zarn-source-begin:v1:[0-9a-f]+ \*\/  \r\n$/);
    expect(lines[3]).toBe(`} ${end_marker('b1')}\n`);
    expect(strip_markers(wrapped)).toBe(fragment);
  });

  it('puts a new begin marker before the markers already on the line', () => {
    const inner = wrap_fragment('x();\n', origin, { boundaryId: 'e1', section: 'expression', confidence: 'medium' });
    const outer = wrap_fragment(inner, origin, { boundaryId: 'b2', section: 'loop', confidence: 'exact' });
    const begins = [...outer.matchAll(/@zarn-source-(begin|end):(\S+) \*\//g)].map((m) => `${m[1]}:${m[1] === 'end' ? decode_utf8_hex(m[2].slice(3)) : (payloadOf(m[0]) as { boundaryId: string }).boundaryId}`);
    expect(begins).toEqual(['begin:b2', 'begin:e1', 'end:e1', 'end:b2']);
    expect(outer.startsWith('x(); /* @zarn-source-begin')).toBe(true);
  });

  it('leaves blank fragments and fragments without origin alone', () => {
    expect(wrap_fragment('  \n', origin, { boundaryId: 'b1', section: 'loop', confidence: 'exact' })).toBe('  \n');
    expect(wrap_fragment('x();', null, { boundaryId: 'b1', section: 'loop', confidence: 'exact' })).toBe('x();');
  });
});

describe('a fragment owns a line', () => {
  const piece = (id: string, code: string) => wrap_fragment(code, { blockId: id, blockType: 't' }, { boundaryId: `b:${id}:1`, section: 'loop', confidence: 'exact' });
  // fragment → whether a line is its own, not one of the pieces inside it
  it.each([
    ['a plain line', 'ZARN_MSTIMER2_RUN();', true],
    ['a stack of pieces', `${piece('a', 'delay(1);')}\n${piece('b', 'delay(2);')}`, false],
    ['a piece of several lines', piece('a', 'if (x) {\n  y();\n}'), false],
    ['a piece then a line of its own', `${piece('a', 'delay(1);')}\ntick();`, true],
    ['a head line around a piece', `for (;;) {\n${piece('a', 'delay(1);')}\n}`, true],
    ['a block marker alone', `delay(1); ${block_marker('a')}`, true],
    ['blank lines and markers only', `\n  \n${begin_marker({ boundaryId: 'x', blockId: 'a', blockType: 't', section: 'loop', confidence: 'exact' })} ${end_marker('x')}`, false],
  ])('%s', (_name, code, owns) => {
    expect(owns_a_line(code)).toBe(owns);
  });
});
