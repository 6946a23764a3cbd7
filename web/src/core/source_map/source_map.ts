// The source map of a generated sketch: which lines came from which block,
// read back from the boundary markers the generator wrote.

import type { BoundaryConfidence, BoundarySection } from '../codegen/markers';
import { boundary_payload, decode_utf8_hex, k_boundary_confidences, source_markers } from '../codegen/markers';
import { sha256_hex } from '../hash/sha256';

export { read_block_marker } from '../codegen/markers';

export interface SourceMapping {
  readonly file: string;
  readonly lineStart: number;
  readonly lineEnd: number;
  readonly blockId: string;
  readonly blockType: string;
  readonly section: BoundarySection;
  readonly confidence: BoundaryConfidence;
}

export interface SourceMap {
  readonly schema: 'zarn-sourcemap';
  readonly version: 1;
  readonly codeSha256: string;
  readonly file: string;
  readonly lineCount: number;
  readonly mappings: readonly SourceMapping[];
}

const k_schema = 'zarn-sourcemap';
const k_main_sketch_file = 'sketch.ino';
const k_hex64 = /^[0-9a-fA-F]{64}$/;

/** Trimmed, forward slashes, single slashes; the empty name is the main sketch. */
export function normalize_source_file_name(name: string): string {
  const trimmed = (name ?? '').trim();
  if (trimmed === '') return k_main_sketch_file;
  return trimmed.replace(/\\/g, '/').replace(/\/+/g, '/');
}

function comparableName(name: string): string {
  return normalize_source_file_name(name).replace(/^\.\//, '').toLocaleLowerCase('en');
}

/** Whether `first` names the same file as `second` (a bare name matches a path's last segment). */
export function source_files_match(first: string, second: string): boolean {
  const a = comparableName(first);
  const b = comparableName(second);
  if (a === b) return true;
  return !a.includes('/') && a === b.slice(b.lastIndexOf('/') + 1);
}

function splitLines(code: string): string[] {
  return code.split(/\r\n|\n|\r/);
}

const k_payload_version = 'v1:';

function decodePayload(payload: string): string | null {
  if (!payload.startsWith(k_payload_version)) return null;
  return decode_utf8_hex(payload.slice(k_payload_version.length));
}

interface OpenBoundary {
  line: number;
  depth: number;
  blockId: string;
  blockType: string;
  section: BoundarySection;
  confidence: BoundaryConfidence;
}

function parseBegin(text: string): (OpenBoundary & { boundaryId: string }) | null {
  let members: unknown;
  try {
    members = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof members !== 'object' || members === null || Array.isArray(members)) return null;
  try {
    const payload = boundary_payload(members as Record<string, unknown>);
    return { ...payload, line: 0, depth: 0 };
  } catch {
    return null;
  }
}

/** Builds the source map of marked code. */
export function build_source_map(code: string, fileName: string): SourceMap {
  const file = normalize_source_file_name(fileName);
  const lines = splitLines(code);
  const open = new Map<string, OpenBoundary>();
  const closed: { mapping: SourceMapping; depth: number; order: number }[] = [];
  lines.forEach((text, index) => {
    const line = index + 1;
    for (const marker of source_markers(text)) {
      const decoded = decodePayload(marker.payload);
      if (decoded === null) continue;
      if (marker.kind === 'begin') {
        const begin = parseBegin(decoded);
        if (!begin || open.has(begin.boundaryId)) continue;
        open.set(begin.boundaryId, { ...begin, line, depth: open.size });
      } else {
        if (decoded.trim() === '') continue;
        const boundary = open.get(decoded);
        if (!boundary) continue;
        open.delete(decoded);
        const mapping: SourceMapping = Object.freeze({
          file,
          lineStart: boundary.line,
          lineEnd: line,
          blockId: boundary.blockId,
          blockType: boundary.blockType,
          section: boundary.section,
          confidence: boundary.confidence,
        });
        closed.push({ mapping, depth: boundary.depth, order: closed.length });
      }
    }
  });
  closed.sort(
    (a, b) =>
      a.mapping.lineStart - b.mapping.lineStart ||
      span(a.mapping) - span(b.mapping) ||
      b.depth - a.depth ||
      a.order - b.order,
  );
  return Object.freeze({
    schema: k_schema,
    version: 1,
    codeSha256: sha256_hex(code),
    file,
    lineCount: lines.length,
    mappings: Object.freeze(closed.map((entry) => entry.mapping)),
  });
}

function span(mapping: SourceMapping): number {
  return mapping.lineEnd - mapping.lineStart;
}

/** The narrowest mapping covering `line` (first in map order on ties), optionally of given confidences. */
export function find_mapping(map: SourceMap, line: number, acceptedConfidences?: readonly string[]): SourceMapping | null {
  let best: SourceMapping | null = null;
  for (const mapping of map.mappings) {
    if (line < mapping.lineStart || line > mapping.lineEnd) continue;
    if (acceptedConfidences && !acceptedConfidences.includes(mapping.confidence)) continue;
    if (!best || span(mapping) < span(best)) best = mapping;
  }
  return best;
}

/** For every mapped line, the block id of its narrowest mapping. */
export function line_owners(map: SourceMap): Map<number, string> {
  const best = new Map<number, SourceMapping>();
  for (const mapping of map.mappings) {
    for (let line = mapping.lineStart; line <= Math.min(mapping.lineEnd, map.lineCount); line += 1) {
      const current = best.get(line);
      if (!current || span(mapping) < span(current)) best.set(line, mapping);
    }
  }
  const owners = new Map<number, string>();
  for (const line of [...best.keys()].sort((a, b) => a - b)) owners.set(line, best.get(line)!.blockId);
  return owners;
}

function isUsableMap(map: SourceMap | null | undefined): map is SourceMap {
  return !!map && map.schema === k_schema && map.version === 1 && typeof map.codeSha256 === 'string';
}

export interface LocationRequest {
  file: string;
  line: number;
  codeSha256?: string;
  code?: string;
  acceptedConfidences?: readonly string[];
}

function requestHash(request: LocationRequest): string | null {
  const given = typeof request.codeSha256 === 'string' ? request.codeSha256.trim().toLowerCase() : null;
  const computed = typeof request.code === 'string' ? sha256_hex(request.code) : null;
  if (given === null && computed === null) return null;
  if (given !== null && !/^[0-9a-f]{64}$/.test(given)) return null;
  if (given !== null && computed !== null && given !== computed) return null;
  return given ?? computed;
}

/** The mapping of a location in exactly the mapped code, or null. */
export function resolve_location(map: SourceMap, request: LocationRequest): SourceMapping | null {
  if (!isUsableMap(map) || !k_hex64.test(map.codeSha256)) return null;
  if (!source_files_match(request.file, map.file)) return null;
  if (!Number.isSafeInteger(request.line) || request.line < 1) return null;
  const hash = requestHash(request);
  if (hash === null || hash !== map.codeSha256.toLowerCase()) return null;
  let accepted: string[] | undefined;
  if (request.acceptedConfidences) {
    accepted = request.acceptedConfidences.filter((c) => (k_boundary_confidences as readonly string[]).includes(c));
    if (accepted.length === 0) return null;
  }
  const mapping = find_mapping(map, request.line, accepted);
  return mapping && source_files_match(request.file, mapping.file) ? mapping : null;
}

/** The core's statement that a compiled file path is this sketch (or no longer is). */
export type SketchAlias =
  | { schemaVersion: 1; status: 'trusted'; runId: string; sourceSha256: string; basename: string; pathSha256: string }
  | { schemaVersion: 1; status: 'revoked'; runId: string; sourceSha256: string };

/** The alias of a "compile-sketch-alias" payload, or null for anything not in the accepted shape. */
export function read_sketch_alias(payload: unknown): SketchAlias | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (p.schemaVersion !== 1) return null;
  if (typeof p.runId !== 'string' || p.runId.trim() === '') return null;
  if (typeof p.sourceSha256 !== 'string' || !k_hex64.test(p.sourceSha256)) return null;
  const sourceSha256 = p.sourceSha256.toLowerCase();
  if (p.status === 'revoked') return { schemaVersion: 1, status: 'revoked', runId: p.runId, sourceSha256 };
  if (p.status !== 'trusted') return null;
  if (typeof p.basename !== 'string' || p.basename === '' || /[\\/]/.test(p.basename) || !/\.ino$/i.test(p.basename)) return null;
  if (typeof p.pathSha256 !== 'string' || !k_hex64.test(p.pathSha256)) return null;
  return { schemaVersion: 1, status: 'trusted', runId: p.runId, sourceSha256, basename: p.basename, pathSha256: p.pathSha256.toLowerCase() };
}

/** The normalised absolute form of a diagnostic's sketch path, or null when it cannot be this sketch. */
export function normalize_diagnostic_path(path: string): { path: string; caseFolded: boolean } | null {
  let text = (path ?? '').trim();
  if (text.length >= 2 && ((text.startsWith('"') && text.endsWith('"')) || (text.startsWith("'") && text.endsWith("'")))) {
    text = text.slice(1, -1);
  }
  text = text.replace(/\\/g, '/');
  if (/\.ino\.cpp$/i.test(text)) text = text.slice(0, -'.cpp'.length);
  if (!/\.ino$/i.test(text)) return null;
  if (/^\/\/\?\/UNC\//i.test(text)) text = `//${text.slice('//?/UNC/'.length)}`;
  else if (text.startsWith('//?/')) text = text.slice('//?/'.length);
  const unc = text.startsWith('//');
  text = unc ? `//${text.slice(2).replace(/\/+/g, '/')}` : text.replace(/\/+/g, '/');
  const drive = /^[A-Za-z]:\//.test(text);
  if (!drive && !text.startsWith('/')) return null;
  if (text.includes('\0')) return null;
  const segments = text.split('/');
  if (segments.some((segment) => segment === '.' || segment === '..')) return null;
  const caseFolded = drive || unc;
  return { path: caseFolded ? text.toLocaleLowerCase('en') : text, caseFolded };
}

/** The map's file when the alias vouches that `diagnosticPath` is this run's sketch; otherwise null. */
export function resolve_diagnostic_file(alias: SketchAlias | null, map: SourceMap, runId: string, diagnosticPath: string): string | null {
  if (!alias || alias.status !== 'trusted' || !isUsableMap(map)) return null;
  if (alias.runId.trim() !== (runId ?? '').trim()) return null;
  if (alias.sourceSha256.toLowerCase() !== map.codeSha256.toLowerCase()) return null;
  const normalized = normalize_diagnostic_path(diagnosticPath);
  if (!normalized) return null;
  const last = normalized.path.slice(normalized.path.lastIndexOf('/') + 1);
  const basename = normalized.caseFolded ? alias.basename.toLocaleLowerCase('en') : alias.basename;
  if (last !== basename) return null;
  // The core's path digest folds ASCII letters of every path, POSIX ones included.
  return sha256_hex(normalized.path.replace(/[A-Z]/g, (letter) => letter.toLowerCase())) === alias.pathSha256 ? map.file : null;
}
