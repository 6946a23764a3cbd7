import { describe, expect, it } from 'vitest';

import { key_error_extract, shown_diagnostic } from './key_errors';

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
      ['context', "sketch.ino: In function 'void loop()':"],
      ['error', "sketch.ino:7:3: error: 'foo' was not declared in this scope"],
      ['source', '   foo();'],
      ['caret', '   ^~~'],
      ['note', "sketch.ino:2:6: note: suggested alternative: 'for'"],
      ['error', 'Error during build: exit status 1'],
    ]);
    // The log names one compiler error twice, and the CLI's summary is no error of the sketch.
    expect(extract.errorCount).toBe(1);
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

  it('shows the sketch under its own name with its line, other files by their name, and keeps the raw line', () => {
    const long = `/run/user/1000/zarn/ZARN_Builds/${'a'.repeat(120)}/release/sketch/sketch.ino`;
    const log = [
      `${long}: In function 'void loop()':`,
      `${long}:12:5: error: expected ';' before '}' token`,
      `${long}.cpp:30:1: error: 'x' was not declared in this scope`,
      '/home/me/projects/Blink/helper.cpp:4:2: error: stray \'@\' in program',
      `${long}:12:5: error: expected ';' before '}' token`,
      'Failed: Build failed: exit status 1',
    ].join('\n');
    const extract = key_error_extract(log, () => null, 'Blink');
    const errors = extract.lines.filter((line) => line.kind === 'error');
    expect(errors.map((line) => [line.text, line.sketchAt])).toEqual([
      ["Blink.ino:12:5: error: expected ';' before '}' token", { line: 12, column: 5 }],
      ["Blink.ino:30:1: error: 'x' was not declared in this scope", { line: 30, column: 1 }],
      ["helper.cpp:4:2: error: stray '@' in program", undefined],
    ]);
    expect(errors[0].raw).toBe(`${long}:12:5: error: expected ';' before '}' token`);
    expect(extract.lines[0].text).toBe("Blink.ino: In function 'void loop()':");
    expect(extract.errorCount).toBe(3);
    // Without a sketch name the compiled file keeps its base name; lines that name no file stay as they are.
    expect(shown_diagnostic(`${long}:1:1: error: x`)).toBe('sketch.ino:1:1: error: x');
    expect(shown_diagnostic('exit status 1', 'Blink')).toBe('exit status 1');
  });

  it('counts other error lines once each when the compiler reported none', () => {
    const log = ['[ERROR] No platform found', 'Error during build: no platform', '[ERROR] No platform found'].join('\n');
    expect(key_error_extract(log).errorCount).toBe(2);
    expect(key_error_extract(log).fromCompiler).toBe(false);
    expect(key_error_extract("sketch.ino:3:9: error: 'x' was not declared\n[ERROR] upload failed").fromCompiler).toBe(true);
  });

  it('has nothing to say about a clean log, and keeps at most 18 lines of 520 characters', () => {
    expect(key_error_extract('Sketch uses 924 bytes\n')).toEqual({ lines: [], errorCount: 0, fromCompiler: false, hiddenCount: 0 });
    const flood = Array.from({ length: 40 }, (_, i) => `[ERROR] ${i} ${'x'.repeat(600)}`).join('\n');
    const extract = key_error_extract(flood);
    expect(extract.lines).toHaveLength(18);
    expect(extract.lines[0].text).toHaveLength(520);
    expect(extract.errorCount).toBe(40);
    expect(extract.hiddenCount).toBe(22);
  });
});
