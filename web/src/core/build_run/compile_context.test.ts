import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, describe, expect, it } from 'vitest';

import { begin_marker, boundary_payload, end_marker, strip_markers, unmarked_column, wrap_fragment } from '../codegen/markers';
import { collect_compile_issues } from '../compile_doctor/compile_issues';
import { sha256_hex } from '../hash/sha256';
import { build_source_map } from '../source_map/source_map';
import { apply_sketch_alias, block_error_marks, log_line_blocks, shown_column, type CompileContext, type ShownColumn } from './compile_context';
import { failure_headline, key_error_extract } from './key_errors';

const map = build_source_map('void setup() {}\nvoid loop() {}\n', 'sketch.ino');
const context: CompileContext = { map, code: 'void setup() {}\nvoid loop() {}\n', runId: 'run-1', alias: null, aliasRevoked: false, presentations: [] };
const trusted = (pathSha256 = 'a'.repeat(64), basename = 'sketch.ino') => ({
  schemaVersion: 1,
  status: 'trusted',
  runId: 'run-1',
  sourceSha256: map.codeSha256.toUpperCase(),
  basename,
  pathSha256,
});

describe('apply_sketch_alias', () => {
  it('trusts an alias of the run and its source', () => {
    expect(apply_sketch_alias(context, trusted())?.alias).toMatchObject({ basename: 'sketch.ino', pathSha256: 'a'.repeat(64) });
  });

  it.each([
    ['no context', null, trusted()],
    ['another run', context, { ...trusted(), runId: 'run-2' }],
    ['another source', context, { ...trusted(), sourceSha256: 'b'.repeat(64) }],
    ['a malformed payload', context, { ...trusted(), basename: 'dir/sketch.ino' }],
    ['a revoked context', { ...context, aliasRevoked: true }, trusted()],
  ])('ignores %s', (_name, start, payload) => {
    expect(apply_sketch_alias(start as CompileContext | null, payload)).toBeNull();
  });

  it('revokes on a revocation and on a second, different alias; then ignores the run', () => {
    const first = apply_sketch_alias(context, trusted())!;
    expect(apply_sketch_alias(first, trusted())?.alias).not.toBeNull();
    const changed = apply_sketch_alias(first, trusted('c'.repeat(64)))!;
    expect([changed.alias, changed.aliasRevoked]).toEqual([null, true]);
    expect(apply_sketch_alias(changed, trusted())).toBeNull();
    const revoked = apply_sketch_alias(first, { schemaVersion: 1, status: 'revoked', runId: 'run-1', sourceSha256: map.codeSha256 })!;
    expect([revoked.alias, revoked.aliasRevoked]).toEqual([null, true]);
  });
});

describe('block_error_marks', () => {
  const code = [
    'void setup() {}',
    'void loop() {',
    `  ${begin_marker(boundary_payload({ boundaryId: 'b1', blockId: 'blk', blockType: 'delay_ms', section: 'loop', confidence: 'exact' }))}`,
    '  delay(x);',
    `  ${end_marker('b1')}`,
    '}',
  ].join('\n');
  const marked = build_source_map(code, 'sketch.ino');
  const path = '/tmp/build/sketch/sketch.ino';
  const alias = { schemaVersion: 1, status: 'trusted', runId: 'r', sourceSha256: marked.codeSha256, basename: 'sketch.ino', pathSha256: sha256_hex(path) } as const;
  const base: CompileContext = { map: marked, code, runId: 'r', alias, aliasRevoked: false, presentations: [] };
  const log = `${path}:4:9: error: 'x' was not declared in this scope\n${path}.cpp:4:3: error: second\n${path}:1:1: error: unmapped\n`;

  it('marks the block of each mapped error line, merging the texts of one block', () => {
    expect(block_error_marks(log, base, code)).toEqual([
      { blockId: 'blk', text: "编译错误 (loop · 行 4)\n'x' was not declared in this scope\n\n编译错误 (loop · 行 4)\nsecond" },
    ]);
  });

  it('maps a Linux build path with capitals, whose digest the core takes of the lower-cased path', () => {
    const linux = '/tmp/zarn-1000/ZARN_Builds/Sketch_9F2A/Sketch_9F2A.ino';
    const folded = { ...alias, basename: 'Sketch_9F2A.ino', pathSha256: sha256_hex(linux.toLowerCase()) };
    const error = `${linux}:4:9: error: 'x' was not declared in this scope\n`;
    expect(block_error_marks(error, { ...base, alias: folded }, code)).toEqual([
      { blockId: 'blk', text: "编译错误 (loop · 行 4)\n'x' was not declared in this scope" },
    ]);
    // A digest of the path as written is not the core's.
    expect(block_error_marks(error, { ...base, alias: { ...folded, pathSha256: sha256_hex(linux) } }, code)).toEqual([]);
  });

  it.each([
    ['the alias was revoked', { ...base, alias: null, aliasRevoked: true }, code, log],
    ['the shown code changed', base, `${code}\n`, log],
    ['the path has ".."', base, code, `/tmp/build/../build/sketch/sketch.ino:4:9: error: x\n`],
    ['the path is another file', base, code, `/tmp/other/sketch.ino:4:9: error: x\n`],
  ])('marks nothing when %s', (_name, context, current, text) => {
    expect(block_error_marks(text, context as CompileContext, current)).toEqual([]);
  });
});

describe('log_line_blocks', () => {
  const boundary = (id: string, confidence: string) => [
    `  ${begin_marker(boundary_payload({ boundaryId: id, blockId: `blk-${confidence}`, blockType: 'x', section: 'loop', confidence }))}`,
    `  step_${confidence}();`,
    `  ${end_marker(id)}`,
  ];
  // Lines 3, 6, 9 and 12 are written by the exact, high, medium and low blocks.
  const code = ['void setup() {}', 'void loop() {', ...boundary('b1', 'exact'), ...boundary('b2', 'high'), ...boundary('b3', 'medium'), ...boundary('b4', 'low'), '}'].join('\n');
  const marked = build_source_map(code, 'sketch.ino');
  const path = 'C:\\Users\\Me\\build\\sketch\\Sketch.ino';
  const alias = { schemaVersion: 1, status: 'trusted', runId: 'r', sourceSha256: marked.codeSha256, basename: 'Sketch.ino', pathSha256: sha256_hex('c:/users/me/build/sketch/sketch.ino') } as const;
  const run: CompileContext = { map: marked, code, runId: 'r', alias, aliasRevoked: false, presentations: [] };

  it.each([
    ['an exact line', 'blk-exact', `${path}:3:5: error: 'step_exact' was not declared in this scope`, run],
    ['a close line, by the compiled copy and as a fatal error', 'blk-high', `${path}.cpp:6:3: fatal error: x`, run],
    ['a line of the path with other letter case', 'blk-exact', `c:/users/me/build/sketch/sketch.ino:3:5: error: x`, run],
    ['a medium line', null, `${path}:9:3: error: x`, run],
    ['a low line', null, `${path}:12:3: error: x`, run],
    ['a line no block wrote', null, `${path}:1:1: error: x`, run],
    ["a note on a block's line", null, `${path}:3:5: note: x`, run],
    ['a library file', null, `C:\\Users\\Me\\libs\\Servo\\Servo.cpp:3:5: error: x`, run],
    ['another sketch of the same name', null, `C:\\Other\\sketch\\Sketch.ino:3:5: error: x`, run],
    ['a bare file name', null, `Sketch.ino:3:5: error: x`, run],
    ['a run without a trusted alias', null, `${path}:3:5: error: x`, { ...run, alias: null }],
    ['the alias of another run', null, `${path}:3:5: error: x`, { ...run, runId: 'r2' }],
    ['a source-mode build', null, `${path}:3:5: error: x`, null],
  ])('%s maps to %s', (_name, blockId, line, context) => {
    expect(log_line_blocks(context as CompileContext | null)(line)).toBe(blockId);
  });
});

describe('shown_column', () => {
  // A sketch as block mode compiles it: the include's definition boundary puts its begin marker in front
  // of the include, and a statement's marker sits in front of a call. avr-gcc reports the columns.
  const include = wrap_fragment('#include <NoSuchSensor.h>\n', { blockId: 'inc', blockType: 'lib_include' }, { boundaryId: 'd1', section: 'definition', confidence: 'exact' });
  const call = wrap_fragment('  missing_call(1);\n', { blockId: 'stmt', blockType: 'call' }, { boundaryId: 'b1', section: 'loop', confidence: 'exact' });
  const code = `${include}void setup() {}\nvoid loop() {\n${call}}\n`;
  const shown = strip_markers(code).split('\n');
  const context: CompileContext = { map: build_source_map(code, 'sketch.ino'), code, runId: 'r', alias: null, aliasRevoked: false, presentations: [] };

  // One build path for every compile, so that the logs differ only where the code does.
  const folder = mkdtempSync(join(tmpdir(), 'zarn-columns-'));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  function compiled(source: string): string {
    const file = join(folder, 'Lamp.ino.cpp');
    writeFileSync(file, source);
    return spawnSync('avr-gcc', ['-x', 'c++', '-fsyntax-only', file], { encoding: 'utf8' }).stderr;
  }

  it('puts the columns avr-gcc gives for marked lines where avr-gcc puts them in the shown sketch', () => {
    const withoutInclude = (source: string) => source.replace('#include <NoSuchSensor.h>', '//');
    const marked = `${compiled(code)}\n${compiled(withoutInclude(code))}`;
    const plain = `${compiled(strip_markers(code))}\n${compiled(withoutInclude(strip_markers(code)))}`;
    expect(marked).toMatch(/Lamp\.ino\.cpp:1:\d{3}: fatal error: NoSuchSensor\.h/);
    const columnOf = shown_column(context);
    const errors = (log: string, column_of?: ShownColumn) => key_error_extract(log, () => null, 'Lamp', column_of).lines.filter((line) => line.kind === 'error');
    const expected = errors(plain);
    // avr-gcc 5.4 names the end of a missing include's line.
    expect(expected.map((line) => line.sketchAt)).toEqual([{ line: 1, column: shown[0].length + 1 }, { line: 4, column: expect.any(Number) }]);
    expect(errors(marked, columnOf).map((line) => [line.sketchAt, line.text])).toEqual(expected.map((line) => [line.sketchAt, line.text]));
    expect(failure_headline(marked, 'exit status 1', 'Lamp', columnOf)).toBe(failure_headline(plain, 'exit status 1', 'Lamp'));
    const issue = (log: string, shownColumn?: ShownColumn) =>
      collect_compile_issues({ operation: 'compile', log, english: true, ...(shownColumn ? { shownColumn } : {}) }).map((found) => [found.sourceLine, found.sourceColumn, found.details]);
    expect(issue(compiled(withoutInclude(code)), columnOf)).toEqual(issue(compiled(withoutInclude(strip_markers(code)))));
    // A source-mode build compiles the shown code: its columns stay.
    expect(shown_column(null)(1, 341)).toBe(341);
  });

  it.each([
    ['before every marker', 'a /* @zarn:v1:00 */ b', 1, 1],
    ['after one marker and its blank', 'a /* @zarn:v1:00 */ b', 21, 3],
    ['inside a marker', 'a /* @zarn:v1:00 */ b', 8, 2],
    ['after two markers', '/* @zarn-source-begin:v1:0 */ x /* @zarn-source-end:v1:0 */;', 60, 3],
  ])('maps a column %s', (_name, line, column, expected) => {
    expect(strip_markers(line).length).toBeGreaterThanOrEqual(expected - 1);
    expect(unmarked_column(line, column)).toBe(expected);
  });
});
