// The compile context of a block-mode build: the source map and code it compiled, and the sketch alias
// the core vouched for during the run, which decides whether diagnostics may point at blocks.
import type { BlockPresentation } from '../../blocks/source_map_context';
import { sha256_hex } from '../hash/sha256';
import { read_sketch_alias, resolve_diagnostic_file, resolve_location, type SketchAlias, type SourceMap } from '../source_map/source_map';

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

export interface BlockMark {
  blockId: string;
  /** "编译错误 (section · 行 n)" and, on the next line, the compiler's message. */
  text: string;
}

const k_sketch_error = /^\s*(.+?\.ino(?:\.cpp)?):(\d+)(?::\d+)?:\s*(?:fatal error|error):\s*(.*)$/i;

/**
 * The warnings a failed build puts on blocks: every error line of the log whose sketch path the trusted
 * alias vouches for and whose line maps exactly or closely to a block, while the shown code is the
 * compiled code. Texts for the same block are merged.
 */
export function block_error_marks(log: string, context: CompileContext | null, currentCode: string, english = false): BlockMark[] {
  if (!context || sha256_hex(currentCode) !== context.map.codeSha256.toLowerCase()) return [];
  const marks = new Map<string, string[]>();
  for (const line of log.split('\n')) {
    const match = k_sketch_error.exec(line);
    if (!match) continue;
    const file = resolve_diagnostic_file(context.alias, context.map, context.runId, match[1]);
    const number = Number(match[2]);
    const mapping = file === null ? null : resolve_location(context.map, { file, line: number, code: context.code, acceptedConfidences: ['exact', 'high'] });
    if (!mapping) continue;
    const heading = english ? `Compile error (${mapping.section} · line ${number})` : `编译错误 (${mapping.section} · 行 ${number})`;
    const text = `${heading}\n${match[3].trim() || (english ? 'Compile error' : '编译错误')}`;
    const texts = marks.get(mapping.blockId) ?? [];
    if (!texts.includes(text)) texts.push(text);
    marks.set(mapping.blockId, texts);
  }
  return [...marks].map(([blockId, texts]) => ({ blockId, text: texts.join('\n\n') }));
}
