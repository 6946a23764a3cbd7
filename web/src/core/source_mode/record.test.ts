import { translator } from '../../i18n/i18n';
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { InvalidSourceRecord, resolve_pending, source_failure_text, sync_after_generation, validate_source_record, type SourceRecord } from './record';
import { sketch_diagnostics } from './diagnostics';
import { with_board_header } from './board_header';

const base = 'void setup() {\n  delay(100);\n}\n\nvoid loop() {\n}\n';

describe('source record', () => {
  it('refuses saved records it cannot trust', () => {
    const valid = { version: 1, mode: 'source', code: 'a', generatedBase: 'b' };
    const bad = [
      { ...valid, version: 2 },
      { ...valid, mode: 'text' },
      { ...valid, code: 7 },
      { ...valid, pendingGenerated: null },
      { ...valid, code: 'a\0b' },
      { ...valid, generatedBase: 'é'.repeat(524_289) },
      null,
      [],
    ];
    for (const record of bad) expect(() => validate_source_record(record), JSON.stringify(record)?.slice(0, 80)).toThrow(InvalidSourceRecord);
    expect(validate_source_record({ ...valid, extra: true })).toEqual(valid);
    expect(validate_source_record({ ...valid, code: 'x'.repeat(1_048_576) }).code).toHaveLength(1_048_576);
  });

  it('follows the blocks, merges them into handwritten code and parks conflicts', () => {
    const created = sync_after_generation(null, base);
    expect(created).toEqual({ version: 1, mode: 'blocks', code: base, generatedBase: base });
    expect(sync_after_generation(created, base)).toBe(created);

    const edited: SourceRecord = { ...created, mode: 'source', code: base.replace('delay(100)', 'delay(250)') };
    const loop_change = base.replace('void loop() {\n', 'void loop() {\n  tick();\n');
    expect(sync_after_generation(edited, loop_change)).toEqual({
      version: 1,
      mode: 'source',
      code: edited.code.replace('void loop() {\n', 'void loop() {\n  tick();\n'),
      generatedBase: loop_change,
    });

    const clash = base.replace('delay(100)', 'delay(500)');
    const pending = sync_after_generation(edited, clash);
    expect(pending).toEqual({ ...edited, pendingGenerated: clash });
    expect(sync_after_generation(pending, clash)).toBe(pending);
    expect(sync_after_generation(pending, base)).toEqual(edited);

    expect(resolve_pending(pending, new Map([[0, 'generated']]))).toEqual({ version: 1, mode: 'source', code: clash, generatedBase: clash });
  });
});

describe('sketch diagnostics', () => {
  it('keeps messages about lines of the code, once each', () => {
    const log = [
      '/tmp/b/sketch/sketch.ino:2:3: error: expected ";" before "}"',
      '/tmp/b/sketch/sketch.ino:2:3: error: expected ";" before "}"',
      'C:\\b\\sketch.ino:1:1: fatal error: x.h: No such file',
      '/tmp/b/sketch/sketch.ino:99:1: warning: beyond the end',
      '/tmp/b/sketch/sketch.ino:2:0: warning: no column',
      '/tmp/b/other.ino:1:1: error: another file',
    ].join('\n');
    expect(sketch_diagnostics(log, base)).toEqual([
      { line: 2, column: 3, severity: 'error', message: 'expected ";" before "}"' },
      { line: 1, column: 1, severity: 'error', message: 'x.h: No such file' },
    ]);
  });
});

it('puts the board header in front of exported code', () => {
  const target = { board: 'arduino:avr:uno', boardPackageId: null, coreId: 'arduino:avr', coreVersion: '1.8.6', fqbn: 'arduino:avr:uno', options: {}, optionsComplete: true };
  expect(with_board_header(target, 'void setup() {}\n')).toBe(
    '// Zarn build configuration (select the matching board and Core in your IDE):\n' +
      '// {"schemaVersion":1,"board":"arduino:avr:uno","boardPackageId":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","options":{},"optionsComplete":true}\n' +
      '\nvoid setup() {}\n',
  );
});

// The core's import test opens this same file: what the export writes, the import reads back.
it('exports the file the import reads back', () => {
  const target = { board: 'arduino:avr:nano', boardPackageId: null, coreId: 'arduino:avr', coreVersion: null, fqbn: 'arduino:avr:nano:cpu=atmega328old', options: { cpu: 'atmega328old' }, optionsComplete: true };
  const code = 'void setup() { pinMode(13, OUTPUT); }\nvoid loop() { digitalWrite(13, !digitalRead(13)); delay(500); }\n';
  const fixture = readFileSync(new URL('../../../../tests/fixtures/source_mode/exported_sketch.ino', import.meta.url), 'utf8');
  expect(with_board_header(target, code)).toBe(fixture);
});

it('says why a source record failed in the interface language and passes other failures on', () => {
  const english = translator('en-US');
  let failure: unknown;
  try {
    resolve_pending({ version: 1, mode: 'source', code: 'a\nmine\n', generatedBase: 'a\n', pendingGenerated: 'a\ntheirs\n' }, new Map());
  } catch (error) {
    failure = error;
  }
  expect(source_failure_text(failure, english)).toBe('Resolve every source sync conflict first.');
  expect(source_failure_text(new InvalidSourceRecord(), english)).toMatch(/^The source editing data in the project is invalid/);
  expect(source_failure_text(new InvalidSourceRecord(), translator('zh-CN'))).toBe('工程中的源码编辑数据无效或版本不受支持，已停止载入以保护原文件。');
  expect(source_failure_text(new Error('disk full'), english)).toBe('disk full');
});
