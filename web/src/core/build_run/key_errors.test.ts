import { describe, expect, it } from 'vitest';

import { key_error_extract } from './key_errors';

const k_gcc_log = [
  '[INFO] Target Board: arduino:avr:uno',
  '/tmp/b/sketch.ino: In function \'void loop()\':',
  '/tmp/b/sketch.ino:7:3: error: \'foo\' was not declared in this scope',
  '   foo(); // @zarn-source blk1',
  '   ^~~',
  '/tmp/b/sketch.ino:2:6: note: suggested alternative: \'for\'',
  'exit status 1',
  '',
  'Error during build: exit status 1',
  '/tmp/b/sketch.ino:7:3: error: \'foo\' was not declared in this scope',
].join('\n');

describe('key_error_extract', () => {
  it('takes each error with its context, source, caret and note lines, and counts what it hides', () => {
    const extract = key_error_extract(k_gcc_log);
    expect(extract.lines.map((line) => [line.kind, line.text])).toEqual([
      ['context', "/tmp/b/sketch.ino: In function 'void loop()':"],
      ['error', "/tmp/b/sketch.ino:7:3: error: 'foo' was not declared in this scope"],
      ['source', '   foo();'],
      ['caret', '   ^~~'],
      ['note', "/tmp/b/sketch.ino:2:6: note: suggested alternative: 'for'"],
      ['error', 'Error during build: exit status 1'],
    ]);
    expect(extract.errorCount).toBe(3);
    expect(extract.hiddenCount).toBe(2);
  });

  it('names the block of each error line that maps, and of no other line', () => {
    const block_of = (line: string) => (line.includes(':7:3:') || line.includes('foo();') ? 'blk1' : null);
    const extract = key_error_extract(k_gcc_log, block_of);
    expect(extract.lines.map((line) => [line.kind, line.blockId])).toEqual([
      ['context', undefined],
      ['error', 'blk1'],
      ['source', undefined],
      ['caret', undefined],
      ['note', undefined],
      ['error', undefined],
    ]);
  });

  it('has nothing to say about a clean log, and keeps at most 18 lines of 520 characters', () => {
    expect(key_error_extract('Sketch uses 924 bytes\n')).toEqual({ lines: [], errorCount: 0, hiddenCount: 0 });
    const flood = Array.from({ length: 40 }, (_, i) => `[ERROR] ${i} ${'x'.repeat(600)}`).join('\n');
    const extract = key_error_extract(flood);
    expect(extract.lines).toHaveLength(18);
    expect(extract.lines[0].text).toHaveLength(520);
    expect(extract.errorCount).toBe(40);
    expect(extract.hiddenCount).toBe(22);
  });
});
