import { describe, expect, it } from 'vitest';

import { build_source_map } from '../source_map/source_map';
import { apply_sketch_alias, type CompileContext } from './compile_context';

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
