import { describe, expect, it } from 'vitest';
import { append_log, detached_log_tones, read_stored_log } from './detached_log';

describe('detached build log', () => {
  it('joins pieces into lines without colour codes and keeps the newest 2000', () => {
    const partial = { text: '' };
    let lines = append_log([], partial, '\x1b[31mSketch uses\x1b[0m 924 bytes\r\nGlobal');
    expect(lines).toEqual(['Sketch uses 924 bytes']);
    lines = append_log(lines, partial, ' variables use 9 bytes\n');
    expect(lines).toEqual(['Sketch uses 924 bytes', 'Global variables use 9 bytes']);
    lines = append_log(lines, partial, 'x\n'.repeat(2500));
    expect(lines).toHaveLength(2000);
    expect(lines[0]).toBe('x');
  });

  it('colours errors, warnings, the Using/Used blocks and timings', () => {
    const lines = [
      'Using library Servo at version 1.2 in folder: /x',
      '  /x/Servo.h',
      'Used platform Version Path',
      'sketch.ino:3:1: error: expected ;',
      'sketch.ino:4:1: warning: unused variable',
      '[Timing] compile 1.2 s',
      'Sketch uses 924 bytes',
    ];
    expect(detached_log_tones(lines)).toEqual(['libraries', 'libraries', 'libraries', 'error', 'warning', 'timing', 'plain']);
  });

  it('restores the stored lines and ignores a damaged value', () => {
    expect(read_stored_log(JSON.stringify(Array.from({ length: 400 }, (_, index) => `${index}`)))).toHaveLength(300);
    expect(read_stored_log('{"lines":1}')).toEqual([]);
    expect(read_stored_log('not json')).toEqual([]);
  });
});
