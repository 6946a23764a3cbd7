import { describe, expect, it } from 'vitest';

import { as_line, BuildLogBuffer, k_log_max_chars, k_log_max_lines, k_truncation_marker } from './build_log';
import { log_line_tone, tone_runs } from './log_lines';

function breaks(text: string): number {
  return text.split('\n').length - 1;
}

describe('BuildLogBuffer', () => {
  it('keeps the newest 2,000,000 characters of a 3 MB log behind the marker', () => {
    const log = new BuildLogBuffer();
    const line = `${'x'.repeat(999)}\n`;
    for (let i = 0; i < 3000; i++) log.append(line);
    log.append('last line\n');
    expect(log.text.length).toBeLessThanOrEqual(k_log_max_chars);
    expect(log.text.startsWith(`${k_truncation_marker}\nx`)).toBe(true);
    expect(log.text.endsWith('x\nlast line\n')).toBe(true);
    expect(breaks(log.text)).toBeLessThanOrEqual(k_log_max_lines);
    expect(log.lines).toBe(breaks(log.text));
  });

  it('cuts a single huge append to the limit and drops its partial first line', () => {
    const log = new BuildLogBuffer();
    log.append('head\n');
    log.append(`${'a'.repeat(100)}\n${'b'.repeat(k_log_max_chars)}`);
    expect(log.text.length).toBeLessThanOrEqual(k_log_max_chars);
    expect(log.text.startsWith(`${k_truncation_marker}\nb`)).toBe(true);
  });

  it.each([
    ['few lines per append', 1, 20_000],
    ['many lines per append', 700, 30],
  ])('holds at most 8,000 lines with %s, keeping the newest whole lines', (_name, perAppend, appends) => {
    const log = new BuildLogBuffer();
    let n = 0;
    for (let i = 0; i < appends; i++) {
      let chunk = '';
      for (let j = 0; j < perAppend; j++) chunk += `line ${n++}\n`;
      log.append(chunk);
    }
    const lines = log.text.split('\n');
    expect(lines[0]).toBe(k_truncation_marker);
    expect(breaks(log.text)).toBe(k_log_max_lines);
    expect(log.lines).toBe(k_log_max_lines);
    expect(lines[1]).toBe(`line ${n - (k_log_max_lines - 1)}`);
    expect(lines.at(-2)).toBe(`line ${n - 1}`);
  });

  it('tags the last non-blank line of a successful append and forgets tags once the text is cut', () => {
    const log = new BuildLogBuffer();
    log.append('one\n');
    log.append('compiled\n\n', 'compile_succeeded');
    expect(log.tag_of(1)).toBe('compile_succeeded');
    log.append('failed line\n', 'failed');
    expect(log.tag_of(2)).toBeUndefined();
    for (let i = 0; i < k_log_max_lines; i++) log.append('more\n');
    expect(log.tag_of(1)).toBeUndefined();
    log.set('fresh\n');
    expect(log.text).toBe('fresh\n');
    expect(log.lines).toBe(1);
  });
});

describe('as_line', () => {
  it.each([
    ['', 'a', false, 'a\n'],
    ['x\n', 'a', false, 'a\n'],
    ['x', 'a', false, '\na\n'],
    ['x\n', 'a', true, '\na\n'],
    ['', 'a', true, 'a\n'],
  ])('after %j: %j (blank before %s)', (current, line, blank, expected) => {
    expect(as_line(current, line, blank)).toBe(expected);
  });
});

describe('log_line_tone', () => {
  it.each([
    ['   ', false, 'faint'],
    ['编译成功，用时 1.0 秒。', true, 'success'],
    ['sketch.ino:3:1: error: expected', false, 'error'],
    ['Upload FAILED', false, 'error'],
    ['[WARN] slow', false, 'warning'],
    ['Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.', false, 'size'],
    ['Global variables use 9 bytes (0%) of dynamic memory, leaving 2039 bytes for local variables.', false, 'size'],
    ['[Timing] 12ms', false, 'timing'],
    ['[DIAG] route', false, 'diag'],
    ['[INFO] wrote sketch.ino.hex', false, 'artifact'],
    ['[INFO] Using libraries: (none)', false, 'libraries-none'],
    ['[INFO] Using libraries: Servo', false, 'libraries'],
    ['[INFO] Target Board: uno', false, 'info'],
    ['Artifacts (2)', false, 'artifact'],
    ['plain', false, 'plain'],
  ])('%j → %s', (line, tagged, tone) => {
    expect(log_line_tone(line, tagged)).toBe(tone);
  });

  it('groups consecutive lines of one tone', () => {
    expect(tone_runs('a\nb\n[WARN] c\nd\n', (line) => (line === 3 ? 'compile_succeeded' : undefined))).toEqual([
      { tone: 'plain', text: 'a\nb\n' },
      { tone: 'warning', text: '[WARN] c\n' },
      { tone: 'success', text: 'd\n' },
    ]);
  });
});
