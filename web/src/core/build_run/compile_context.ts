// The compile context of a block-mode build: the source map and code it compiled, and the sketch alias
// the core vouched for during the run, which decides whether diagnostics may point at blocks.
import type { BlockPresentation } from '../../blocks/source_map_context';
import { read_sketch_alias, type SketchAlias, type SourceMap } from '../source_map/source_map';

export interface CompileContext {
  readonly map: SourceMap;
  readonly code: string;
  readonly runId: string;
  /** The trusted alias, or null. */
  readonly alias: Extract<SketchAlias, { status: 'trusted' }> | null;
  readonly aliasRevoked: boolean;
  readonly presentations: readonly BlockPresentation[];
}

/**
 * The context after a "compile-sketch-alias" payload, or null when the payload changes nothing (unreadable,
 * for another run or source, or after a revocation). An alias that differs from the trusted one revokes it.
 */
export function apply_sketch_alias(context: CompileContext | null, payload: unknown): CompileContext | null {
  const alias = read_sketch_alias(payload);
  if (!context || !alias || context.aliasRevoked) return null;
  if (alias.runId !== context.runId || alias.sourceSha256 !== context.map.codeSha256.toLowerCase()) return null;
  const revoked = { ...context, alias: null, aliasRevoked: true };
  if (alias.status === 'revoked') return revoked;
  if (context.alias && (context.alias.pathSha256 !== alias.pathSha256 || context.alias.basename !== alias.basename)) return revoked;
  return { ...context, alias };
}
