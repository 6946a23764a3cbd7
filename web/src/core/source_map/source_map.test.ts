import { describe, expect, it } from 'vitest';

import { begin_marker, boundary_payload, end_marker } from '../codegen/markers';
import { sha256_hex } from '../hash/sha256';
import type { SourceMap } from './source_map';
import { build_source_map, find_mapping, line_owners, normalize_diagnostic_path, read_sketch_alias, resolve_diagnostic_file, resolve_location, source_files_match } from './source_map';

function begin(boundaryId: string, blockId: string, section = 'loop', confidence = 'exact'): string {
  return begin_marker(boundary_payload({ boundaryId, blockId, blockType: 'x', section, confidence }));
}

// Line 2 holds a one-line expression boundary inside a three-line statement boundary.
const code = [
  'void loop() {',
  `  if (a) { ${begin('b2', 'stmt')} ${begin('e1', 'stmt', 'expression', 'medium')} ${end_marker('e1')}`,
  '    go();',
  `  } ${end_marker('b2')}`,
  `  ${begin('b3', 'open')} ${begin('b3', 'dup')}`,
  '}',
].join('\n');

describe('source map', () => {
  const map = build_source_map(code, ' .\\\\sketch.ino');

  it('records closed boundaries sorted by start, span and depth', () => {
    expect(map.schema).toBe('zarn-sourcemap');
    expect(map.file).toBe('./sketch.ino');
    expect(map.lineCount).toBe(6);
    expect(map.codeSha256).toBe(sha256_hex(code));
    expect(map.mappings.map((m) => [m.blockId, m.section, m.lineStart, m.lineEnd])).toEqual([
      ['stmt', 'expression', 2, 2],
      ['stmt', 'loop', 2, 4],
    ]);
  });

  it('finds the narrowest mapping unless its confidence is excluded', () => {
    expect(find_mapping(map, 2)?.section).toBe('expression');
    expect(find_mapping(map, 2, ['exact', 'high'])?.section).toBe('loop');
    expect(find_mapping(map, 3)?.section).toBe('loop');
    expect(find_mapping(map, 5)).toBeNull();
    expect([...line_owners(map)]).toEqual([
      [2, 'stmt'],
      [3, 'stmt'],
      [4, 'stmt'],
    ]);
  });

  it('ignores markers with invalid payloads', () => {
    const broken = ['x(); /* @zarn-source-begin:v1:7b7d */ /* @zarn-source-begin:v1:zz */', `y(); ${end_marker('')} /* @zarn-source-end:v1:616 */`].join('\n');
    expect(build_source_map(broken, 'sketch.ino').mappings).toHaveLength(0);
  });

  it('resolves a location only for exactly the mapped code', () => {
    expect(resolve_location(map, { file: 'sketch.ino', line: 3, code })?.blockId).toBe('stmt');
    expect(resolve_location(map, { file: 'SKETCH.INO', line: 3, codeSha256: ` ${map.codeSha256.toUpperCase()} ` })?.blockId).toBe('stmt');
    expect(resolve_location(map, { file: 'sketch.ino', line: 3, code: `${code} ` })).toBeNull();
    expect(resolve_location(map, { file: 'sketch.ino', line: 3, code, codeSha256: '0'.repeat(64) })).toBeNull();
    expect(resolve_location(map, { file: 'sketch.ino', line: 3 })).toBeNull();
    expect(resolve_location(map, { file: 'other.ino', line: 3, code })).toBeNull();
    expect(resolve_location(map, { file: 'sketch.ino', line: 0, code })).toBeNull();
    expect(resolve_location(map, { file: 'sketch.ino', line: 2, code, acceptedConfidences: ['bogus'] })).toBeNull();
  });

  it('matches a bare file name with the last segment of a path', () => {
    expect(source_files_match('sketch.ino', 'C:\\work\\Sketch.ino')).toBe(true);
    expect(source_files_match('dir/sketch.ino', 'sketch.ino')).toBe(false);
  });
});

describe('trusted sketch alias', () => {
  const map: SourceMap = build_source_map('x();', 'sketch.ino');
  const windowsPath = 'c:/users/me/build/sketch/blink.ino';
  const alias = {
    schemaVersion: 1,
    status: 'trusted',
    runId: 'run-1',
    sourceSha256: map.codeSha256.toUpperCase(),
    basename: 'Blink.ino',
    pathSha256: sha256_hex(windowsPath),
  };

  it('resolves a normalised diagnostic path of the same run', () => {
    const trusted = read_sketch_alias(alias);
    expect(resolve_diagnostic_file(trusted, map, ' run-1 ', '"C:\\Users\\Me\\\\build\\sketch\\Blink.ino.cpp"')).toBe('sketch.ino');
    expect(resolve_diagnostic_file(trusted, map, 'run-2', 'C:\\Users\\Me\\build\\sketch\\Blink.ino.cpp')).toBeNull();
    expect(resolve_diagnostic_file(trusted, map, 'run-1', 'C:\\Users\\Me\\build\\sketch\\..\\sketch\\Blink.ino')).toBeNull();
  });

  it('never resolves through a revoked or malformed alias', () => {
    expect(resolve_diagnostic_file(read_sketch_alias({ ...alias, status: 'revoked' }), map, 'run-1', windowsPath)).toBeNull();
    expect(read_sketch_alias({ ...alias, basename: 'dir/Blink.ino' })).toBeNull();
    expect(read_sketch_alias({ ...alias, basename: 'Blink.cpp' })).toBeNull();
    expect(read_sketch_alias({ ...alias, schemaVersion: 2 })).toBeNull();
    expect(read_sketch_alias({ ...alias, runId: '  ' })).toBeNull();
    expect(read_sketch_alias({ ...alias, pathSha256: 'abc' })).toBeNull();
  });

  it.each([
    ['//?/UNC/Server//Share/A.ino', '//server/share/a.ino'],
    ['//?/C:/X/A.INO.CPP', 'c:/x/a.ino'],
    ['/home/me//Proj/A.ino', '/home/me/Proj/A.ino'],
    ['relative/A.ino', null],
    ['/home/me/./A.ino', null],
    ['/home/me/A.cpp', null],
  ])('normalises diagnostic path %j', (path, expected) => {
    expect(normalize_diagnostic_path(path)?.path ?? null).toBe(expected);
  });
});
