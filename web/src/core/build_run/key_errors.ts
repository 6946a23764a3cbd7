// The key-error extract above the build log: the error lines of a failed build with the context,
// caret and note lines that explain them, so the user need not read the whole process log.

export type ExtractKind = 'error' | 'note' | 'caret' | 'context' | 'source';

export interface ExtractLine {
  kind: ExtractKind;
  /** The line as shown: source-map markers and trailing blanks removed, at most 520 characters. */
  text: string;
  /** The line as logged. */
  raw: string;
  /** The block an error line maps to. */
  blockId?: string;
}

export interface KeyErrorExtract {
  lines: ExtractLine[];
  errorCount: number;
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

function is_error(line: string): boolean {
  return k_source_error.test(line) || k_plain_error.test(line);
}

function shown(line: string): string {
  return line.replace(k_markers, '').trimEnd().slice(0, k_max_text);
}

/** The extract of a log, error lines with the block they map to; empty when the log has no error line. */
export function key_error_extract(log: string, block_of: (line: string) => string | null = () => null): KeyErrorExtract {
  const lines = log.split('\n');
  const taken = new Set<number>();
  const picked: ExtractLine[] = [];
  const seen = new Set<string>();
  let errorCount = 0;
  const add = (index: number, kind: ExtractKind) => {
    if (picked.length >= k_max_lines) return;
    const text = shown(lines[index]);
    if (text.trim() === '') return;
    taken.add(index);
    const key = `${kind}\u0000${text}`;
    if (seen.has(key)) return;
    seen.add(key);
    const blockId = kind === 'error' ? block_of(lines[index]) : null;
    picked.push({ kind, text, raw: lines[index], ...(blockId === null ? {} : { blockId }) });
  };
  lines.forEach((line, index) => {
    if (!is_error(line)) return;
    // The banner counts every error line, also those beyond the lines shown.
    errorCount++;
    if (picked.length >= k_max_lines) return;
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
  return { lines: picked, errorCount, hiddenCount: errorCount > 0 ? hiddenCount : 0 };
}
