// The key-error extract above the build log: the error lines of a failed build with the context,
// caret and note lines that explain them, so the user need not read the whole process log.
import type { ShownColumn } from './compile_context';

export type ExtractKind = 'error' | 'note' | 'caret' | 'context' | 'source';

export interface ExtractLine {
  kind: ExtractKind;
  /** The line as shown: source-map markers and trailing blanks removed, at most 520 characters. */
  text: string;
  /** The line as logged. */
  raw: string;
  /** The block an error line maps to. */
  blockId?: string;
  /** Where an error or note line points in the sketch itself. */
  sketchAt?: { line: number; column: number };
}

export interface KeyErrorExtract {
  lines: ExtractLine[];
  /** Distinct errors: compiler errors when there are any (the log repeats them), else other error lines. */
  errorCount: number;
  /** Whose errors they are: the build's, or only the upload's (a board or port that failed after the build). */
  phase: 'compile' | 'upload';
  /** Non-blank log lines the extract leaves out. */
  hiddenCount: number;
}

const k_max_lines = 18;
const k_max_text = 520;
const k_follow_lines = 5;
const k_source_file = String.raw`\S*?\.(?:ino\.cpp|ino|cpp|cxx|cc|c|hpp|h)`;
const k_source_error = new RegExp(String.raw`^\s*${k_source_file}:\d+(?::\d+)?:\s*(?:fatal error|error):`, 'i');
const k_source_note = new RegExp(String.raw`^\s*${k_source_file}:\d+(?::\d+)?:\s*note:`, 'i');
const k_plain_error = /^\s*(?:fatal error|error):|^\[ERROR\]|^(?:Error during build|Build failed|失败:)/i;
const k_context = /^\s*(?:\S.*)?:\s+In (?:function|member function|lambda function)\b/;
const k_caret = /^[\s|~^-]*\^[\s|~^-]*$/;
const k_markers = /\/[/*]\s*@zarn(?:-source-begin|-source-end|-source|:v\d+)\b.*?(?:\*\/|$)/g;
// A diagnostic's leading file path, its base name, and the line and column after it.
const k_diagnostic_path = new RegExp(String.raw`^(\s*)(?:\S*[/\\])?([^/\\\s]+?\.(?:ino\.cpp|ino|cpp|cxx|cc|c|hpp|h))(?=:(?:(\d+)(?::(\d+))?:)?\s)`, 'i');
const k_sketch_file = /\.ino(?:\.cpp)?$/i;
// Where an upload's own lines begin (the core's last check before the transport, or the transport's own
// first line when the log is an upload's failure): what follows is the upload's.
const k_transport_begins = /Upload artifact manifest revalidated before transport|^\[ZARN\] Upload transport: /;
// The failure line of an upload the core refused or failed after the build, as the page or the core words it.
const k_upload_failure =
  /^(?:(?:失败|Failed): )?(?:Upload failed|Upload canceled|Upload port |No serial port at |上传未开始|.+ (?:is not a serial port|is a terminal in use by a program|is a pseudo-terminal not yet added in the port menu)$)/;
const k_sketch_location = /^(\s*\S+?\.ino(?:\.cpp)?:(\d+):)(\d+)(?=:)/i;
const same_column: ShownColumn = (_line, column) => column;

function is_error(line: string): boolean {
  return k_source_error.test(line) || k_plain_error.test(line);
}

/**
 * A compiler line as the user reads it: the build folder's path left out, the compiled sketch under the
 * sketch's own name (when known), and no source-map markers.
 */
export function shown_diagnostic(line: string, sketchName: string | null = null, column_of: ShownColumn = same_column): string {
  const short = line
    .replace(k_diagnostic_path, (_all, indent: string, base: string) => indent + (sketchName !== null && k_sketch_file.test(base) ? `${sketchName}.ino` : base))
    .replace(k_sketch_location, (_all, head: string, row: string, column: string) => head + String(column_of(Number(row), Number(column))));
  return short.replace(k_markers, '').trimEnd().slice(0, k_max_text);
}

/** The name a project's sketch is shown under: the project file's or folder's name without ".zarn". */
export function sketch_display_name(projectPath: string | null): string | null {
  const name = projectPath?.split(/[\\/]/).filter((part) => part !== '').pop();
  return name ? name.replace(/\.zarn$/i, '') : null;
}

/** The one line a failure notice names: the first error of the log, else the failure's first line. */
export function failure_headline(log: string, failure: string, sketchName: string | null, column_of: ShownColumn = same_column): string {
  const first = key_error_extract(log, () => null, sketchName, column_of).lines.find((line) => line.kind === 'error');
  return (first?.text ?? shown_diagnostic(failure.split('\n')[0] ?? '', sketchName, column_of)).slice(0, 200);
}

/** The sketch line and column a compiler line names, or undefined for another file or line. */
function sketch_location(line: string, column_of: ShownColumn): { line: number; column: number } | undefined {
  const match = k_diagnostic_path.exec(line);
  if (!match || !k_sketch_file.test(match[2]) || match[3] === undefined) return undefined;
  const row = Number(match[3]);
  return { line: row, column: match[4] === undefined ? 1 : column_of(row, Number(match[4])) };
}

/** The distinct errors of a log: the compiler's when it reported any, otherwise the other error lines. */
function count_errors(lines: readonly string[]): number {
  const compiler = new Set(lines.filter((line) => k_source_error.test(line)).map((line) => line.trim()));
  if (compiler.size > 0) return compiler.size;
  return new Set(lines.filter((line) => k_plain_error.test(line)).map((line) => line.trim())).size;
}

/** The error count of the build's lines, else of the upload's (from its transport on, and its failure line). */
function count_phase_errors(lines: readonly string[]): Pick<KeyErrorExtract, 'errorCount' | 'phase'> {
  const transport = lines.findIndex((line) => k_transport_begins.test(line));
  const upload = (line: string, index: number) => (transport >= 0 && index > transport) || k_upload_failure.test(line.trim());
  const build = count_errors(lines.filter((line, index) => !upload(line, index)));
  return build > 0 ? { errorCount: build, phase: 'compile' } : { errorCount: count_errors(lines), phase: 'upload' };
}

/**
 * The extract of a log, error lines with the block they map to; empty when the log has no error line.
 * `sketchName` is the name the compiled sketch is shown under; `column_of` places the compiler's sketch
 * columns in the shown code.
 */
export function key_error_extract(
  log: string,
  block_of: (line: string) => string | null = () => null,
  sketchName: string | null = null,
  column_of: ShownColumn = same_column,
): KeyErrorExtract {
  const lines = log.split('\n');
  const taken = new Set<number>();
  const picked: ExtractLine[] = [];
  const seen = new Set<string>();
  const add = (index: number, kind: ExtractKind) => {
    if (picked.length >= k_max_lines) return;
    const text = shown_diagnostic(lines[index], sketchName, column_of);
    if (text.trim() === '') return;
    taken.add(index);
    const key = `${kind}\u0000${text}`;
    if (seen.has(key)) return;
    seen.add(key);
    const blockId = kind === 'error' ? block_of(lines[index]) : null;
    const sketchAt = kind === 'error' || kind === 'note' ? sketch_location(lines[index], column_of) : undefined;
    picked.push({ kind, text, raw: lines[index], ...(blockId === null ? {} : { blockId }), ...(sketchAt ? { sketchAt } : {}) });
  };
  const { errorCount, phase } = count_phase_errors(lines);
  lines.forEach((line, index) => {
    if (!is_error(line) || picked.length >= k_max_lines) return;
    if (index > 0 && k_context.test(lines[index - 1])) add(index - 1, 'context');
    add(index, 'error');
    if (!k_source_error.test(line)) return;
    for (let next = index + 1, count = 0; next < lines.length && count < k_follow_lines; next++, count++) {
      const follow = lines[next];
      if (follow.trim() === '' || is_error(follow)) break;
      if (k_caret.test(follow)) add(next, 'caret');
      else if (k_context.test(follow)) add(next, 'context');
      else if (k_source_note.test(follow)) add(next, 'note');
      else if (count < 2) add(next, 'source');
      else break;
    }
  });
  const hiddenCount = lines.filter((line, index) => line.trim() !== '' && !taken.has(index)).length;
  return { lines: picked, errorCount, phase: errorCount > 0 ? phase : 'compile', hiddenCount: errorCount > 0 ? hiddenCount : 0 };
}
