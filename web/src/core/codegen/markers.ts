// In-line markers that tie generated lines back to blocks. They are C block
// comments, so a marked sketch compiles as it is, and adding or removing them
// never adds or removes a line.

export type BoundarySection = 'setup' | 'loop' | 'definition' | 'expression' | 'unknown';
export type BoundaryConfidence = 'exact' | 'high' | 'medium' | 'low';

/** Boundary id prefixes: block, expression, definition, setup, loop. */
export type BoundaryPrefix = 'b' | 'e' | 'd' | 's' | 'l';

export const k_boundary_sections: readonly BoundarySection[] = ['setup', 'loop', 'definition', 'expression', 'unknown'];
export const k_boundary_confidences: readonly BoundaryConfidence[] = ['exact', 'high', 'medium', 'low'];

/** The members of a boundary begin marker, in their serialised order. */
export interface BoundaryPayload {
  boundaryId: string;
  blockId: string;
  blockType: string;
  section: BoundarySection;
  confidence: BoundaryConfidence;
}

/** The block a generated fragment came from. */
export interface Origin {
  blockId: string;
  blockType: string;
}

const k_block_marker_open = '/* @zarn:';
const k_begin_marker_open = '/* @zarn-source-begin:';
const k_end_marker_open = '/* @zarn-source-end:';
const k_marker_close = ' */';
const k_payload_version = 'v1:';

const k_encoder = new TextEncoder();
const k_decoder = new TextDecoder('utf-8', { fatal: true });

const k_byte_hex = Array.from({ length: 256 }, (_, byte) => byte.toString(16).padStart(2, '0'));

/** Lower-case hex of the UTF-8 bytes of `text`. */
export function utf8_hex(text: string): string {
  // Ids and payloads are nearly always ASCII, whose UTF-8 bytes are the character codes.
  let hex = '';
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code >= 0x80) return encoded_hex(text);
    hex += k_byte_hex[code];
  }
  return hex;
}

function encoded_hex(text: string): string {
  let hex = '';
  for (const byte of k_encoder.encode(text)) hex += k_byte_hex[byte];
  return hex;
}

/** Text of hex-encoded UTF-8 bytes (either case), or null when not valid hex or not valid UTF-8. */
export function decode_utf8_hex(hex: string): string | null {
  if (hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) return null;
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  try {
    return k_decoder.decode(bytes);
  } catch {
    return null;
  }
}

/** The marker that names the block of a statement line. */
export function block_marker(blockId: string): string {
  return `${k_block_marker_open}${k_payload_version}${utf8_hex(blockId)}${k_marker_close}`;
}

function normalizedSection(section: unknown): BoundarySection {
  return k_boundary_sections.includes(section as BoundarySection) ? (section as BoundarySection) : 'unknown';
}

function normalizedConfidence(confidence: unknown): BoundaryConfidence {
  return k_boundary_confidences.includes(confidence as BoundaryConfidence) ? (confidence as BoundaryConfidence) : 'low';
}

/**
 * A complete payload from loose members; throws the system's texts when the
 * boundary id or the block id is missing.
 */
export function boundary_payload(members: {
  boundaryId?: unknown;
  blockId?: unknown;
  blockType?: unknown;
  section?: unknown;
  confidence?: unknown;
}): BoundaryPayload {
  if (typeof members.boundaryId !== 'string' || members.boundaryId.trim() === '') {
    throw new Error('源码映射边界缺少 boundaryId');
  }
  if (typeof members.blockId !== 'string' || members.blockId === '') {
    throw new Error('源码映射边界缺少 blockId');
  }
  return {
    boundaryId: members.boundaryId,
    blockId: members.blockId,
    blockType: typeof members.blockType === 'string' && members.blockType !== '' ? members.blockType : 'unknown',
    section: normalizedSection(members.section),
    confidence: normalizedConfidence(members.confidence),
  };
}

export function begin_marker(payload: BoundaryPayload): string {
  const checked = boundary_payload(payload);
  const json = JSON.stringify({
    boundaryId: checked.boundaryId,
    blockId: checked.blockId,
    blockType: checked.blockType,
    section: checked.section,
    confidence: checked.confidence,
  });
  return `${k_begin_marker_open}${k_payload_version}${utf8_hex(json)}${k_marker_close}`;
}

export function end_marker(boundaryId: string): string {
  return `${k_end_marker_open}${k_payload_version}${utf8_hex(boundaryId)}${k_marker_close}`;
}

// Payloads are the shortest run of non-blank characters before " */".
const k_source_marker_pattern = /\/\* @zarn-source-(?:begin|end):\S*? \*\//g;
const k_any_marker_pattern = /\/\* @zarn(?:-source-(?:begin|end))?:\S*? \*\//g;

/** One parsed source marker of a line. */
export interface SourceMarker {
  kind: 'begin' | 'end';
  payload: string;
  index: number;
}

/** The begin and end markers of one line, in order. */
export function source_markers(line: string): SourceMarker[] {
  const markers: SourceMarker[] = [];
  for (const match of line.matchAll(/\/\* @zarn-source-(begin|end):(\S*?) \*\//g)) {
    markers.push({ kind: match[1] as 'begin' | 'end', payload: match[2], index: match.index ?? 0 });
  }
  return markers;
}

/** Removes every marker with one blank before it. Never changes the number of lines. */
export function strip_markers(code: string): string {
  return code.replace(/ ?\/\* @zarn:\S*? \*\//g, '').replace(/ ?\/\* @zarn-source-(?:begin|end):\S*? \*\//g, '');
}

/**
 * The 1-based column that `strip_markers` leaves of a column in one marked line: the markers (and the blank
 * before each) in front of it are left out; a column inside a marker becomes the column where it stood.
 */
export function unmarked_column(line: string, column: number): number {
  let removed = 0;
  for (const match of line.matchAll(/ ?\/\* @zarn(?:-source-(?:begin|end))?:\S*? \*\//g)) {
    const start = match.index ?? 0;
    if (column - 1 < start) break;
    if (column - 1 < start + match[0].length) return start - removed + 1;
    removed += match[0].length;
  }
  return column - removed;
}

/** Splits text into lines, each keeping its own line break (CR LF, LF or CR). */
export function split_keeping_breaks(text: string): string[] {
  return text.match(/[^\r\n]*(?:\r\n|\n|\r)|[^\r\n]+$/g) ?? [];
}

function splitBreak(line: string): { body: string; lineBreak: string } {
  const match = /(\r\n|\n|\r)$/.exec(line);
  return match ? { body: line.slice(0, -match[1].length), lineBreak: match[1] } : { body: line, lineBreak: '' };
}

function holdsContent(body: string): boolean {
  return body.replace(k_any_marker_pattern, '').trim() !== '';
}

function appendBeforeTrailingWhitespace(body: string, marker: string): string {
  const trailing = /[ \t]*$/.exec(body)?.[0] ?? '';
  const content = body.slice(0, body.length - trailing.length);
  return `${content} ${marker}${trailing}`;
}

function insertBegin(body: string, marker: string): string {
  k_source_marker_pattern.lastIndex = 0;
  const first = k_source_marker_pattern.exec(body);
  k_source_marker_pattern.lastIndex = 0;
  if (!first) return appendBeforeTrailingWhitespace(body, marker);
  const content = body.slice(0, first.index).replace(/[ \t]+$/, '');
  return `${content} ${marker} ${body.slice(first.index)}`;
}

/**
 * Wraps a fragment in a boundary: the begin marker on its first line with
 * content, the end marker on its last. Blank fragments and fragments without
 * an origin stay unchanged; no line is added or removed.
 */
export function wrap_fragment(fragment: string, origin: Origin | null | undefined, payload: Omit<BoundaryPayload, 'blockId' | 'blockType'>): string {
  if (!origin || fragment.trim() === '') return fragment;
  const lines = split_keeping_breaks(fragment);
  const content = (index: number) => holdsContent(splitBreak(lines[index]).body);
  let first = 0;
  while (first < lines.length && !content(first)) first += 1;
  if (first === lines.length) return fragment;
  let last = lines.length - 1;
  while (!content(last)) last -= 1;
  const begin = begin_marker({ ...payload, blockId: origin.blockId, blockType: origin.blockType });
  const end = end_marker(payload.boundaryId);
  const firstLine = splitBreak(lines[first]);
  lines[first] = insertBegin(firstLine.body, begin) + firstLine.lineBreak;
  const lastLine = splitBreak(lines[last]);
  lines[last] = appendBeforeTrailingWhitespace(lastLine.body, end) + lastLine.lineBreak;
  return lines.join('');
}

/** Whether `line` holds markers and nothing else. */
export function holds_only_markers(line: string): boolean {
  return line.trim() !== '' && !holdsContent(line);
}

/**
 * Whether some line of `code` is its own: it holds content, and no boundary in `code` is open on it or
 * begins on it. A stack's code has no line of its own, every line being one of its blocks'.
 */
export function owns_a_line(code: string): boolean {
  let open = 0;
  for (const line of split_keeping_breaks(code)) {
    const markers = source_markers(line);
    if (open === 0 && !markers.some((marker) => marker.kind === 'begin') && holdsContent(splitBreak(line).body)) return true;
    for (const marker of markers) open = Math.max(0, open + (marker.kind === 'begin' ? 1 : -1));
  }
  return false;
}

/** A block marker found in a line of code. */
export interface FoundBlockMarker {
  blockId: string;
  payload: string;
  index: number;
  text: string;
}

/** The first valid block marker of a line, or null. */
export function read_block_marker(line: string): FoundBlockMarker | null {
  for (const match of line.matchAll(/\/\* @zarn:(\S*?) \*\//g)) {
    const payload = match[1];
    if (!payload.startsWith(k_payload_version)) continue;
    const blockId = decode_utf8_hex(payload.slice(k_payload_version.length));
    if (blockId === null || blockId === '') continue;
    return { blockId, payload, index: match.index ?? 0, text: match[0] };
  }
  return null;
}
