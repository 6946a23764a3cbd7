// The compile context of a block-mode build: the source map and code it compiled, and the sketch alias
// the core vouched for during the run, which decides whether diagnostics may point at blocks.
import { unmarked_column, type BoundarySection } from '../codegen/markers';
import { sha256_hex } from '../hash/sha256';
import { translator } from '../../i18n/i18n';
import { read_sketch_alias, resolve_diagnostic_file, resolve_location, type SketchAlias, type SourceMap, type SourceMapping } from '../source_map/source_map';

/** A mapped block as the issue views and block debugging show it. */
export interface BlockPresentation {
  blockId: string;
  blockType: string;
  label: string;
  section: BoundarySection;
  flowPosition: string;
}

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

export interface SketchError {
  readonly mapping: SourceMapping;
  readonly line: number;
  readonly message: string;
}

/**
 * The exact or close mapping of a compiler error line at a sketch path the run's trusted alias vouches
 * for, read in the run's own source map; null for any other line.
 */
export function sketch_error(logLine: string, context: CompileContext): SketchError | null {
  const match = k_sketch_error.exec(logLine);
  if (!match) return null;
  const file = resolve_diagnostic_file(context.alias, context.map, context.runId, match[1]);
  const line = Number(match[2]);
  const mapping = file === null ? null : resolve_location(context.map, { file, line, code: context.code, acceptedConfidences: ['exact', 'high'] });
  return mapping && { mapping, line, message: match[3].trim() };
}

/**
 * The warnings a failed build puts on blocks: every error line of the log that maps to a block, while the
 * shown code is the compiled code. Texts for the same block are merged.
 */
export function block_error_marks(log: string, context: CompileContext | null, currentCode: string, english = false): BlockMark[] {
  if (!context || sha256_hex(currentCode) !== context.map.codeSha256.toLowerCase()) return [];
  const t = translator(english ? 'en-US' : 'zh-CN');
  const marks = new Map<string, string[]>();
  for (const logLine of log.split('\n')) {
    const error = sketch_error(logLine, context);
    if (!error) continue;
    const { mapping, line, message } = error;
    const text = `${t('build:compileContext.errorAt', { section: mapping.section, line })}\n${message || t('build:compileContext.compileError')}`;
    const texts = marks.get(mapping.blockId) ?? [];
    if (!texts.includes(text)) texts.push(text);
    marks.set(mapping.blockId, texts);
  }
  return [...marks].map(([blockId, texts]) => ({ blockId, text: texts.join('\n\n') }));
}

/**
 * The block each log line's sketch error maps to, or null, remembering the lines read: the log view asks
 * again on every redraw. Without a context (a source-mode build) no line maps.
 */
export function log_line_blocks(context: CompileContext | null): (logLine: string) => string | null {
  if (!context) return () => null;
  const known = new Map<string, string | null>();
  return (logLine) => {
    let blockId = known.get(logLine);
    if (blockId === undefined) {
      blockId = sketch_error(logLine, context)?.mapping.blockId ?? null;
      known.set(logLine, blockId);
    }
    return blockId;
  };
}

/** Where a compiler's sketch line and column lie in the code the user is shown. */
export type ShownColumn = (line: number, column: number) => number;

/**
 * The column in the shown sketch of a column the compiler gave for a line of the compiled one. A block-mode
 * build compiles the code with its source-map markers, which never move a line but push columns right; the
 * shown code has none. Without a context (a source-mode build) the columns are the shown ones.
 */
export function shown_column(context: CompileContext | null): ShownColumn {
  if (!context) return (_line, column) => column;
  const lines = context.code.split(/\r\n|\n|\r/);
  return (line, column) => {
    const text = lines[line - 1];
    return text === undefined ? column : unmarked_column(text, column);
  };
}
