import { describe, expect, it } from 'vitest';

import { begin_marker, boundary_payload, end_marker } from '../codegen/markers';
import { sha256_hex } from '../hash/sha256';
import { build_source_map } from '../source_map/source_map';
import { apply_sketch_alias, block_error_marks, log_line_blocks, type CompileContext } from './compile_context';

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
