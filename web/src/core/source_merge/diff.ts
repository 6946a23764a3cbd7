// Line-then-word diff of two texts, bounded by a shared table budget so a merge of huge files stays
// cheap: past the budget a differing range is simply replaced whole.

/** Replace old[start, end) with text. */
export interface Edit {
  start: number;
  end: number;
  text: string;
}

/** Longest-common-subsequence table cells still allowed; shared by every diff of one merge. */
export interface Budget {
  cells: number;
}

export const k_merge_budget_cells = 2_000_000;
/** Line edits larger than this (old plus new characters) are not refined by words. */
export const k_word_refine_limit = 65_536;

interface Token {
  text: string;
  start: number;
}

function tokens_of(text: string, pattern: RegExp): Token[] {
  const result: Token[] = [];
  pattern.lastIndex = 0;
  while (pattern.lastIndex < text.length) {
    const start = pattern.lastIndex;
    const match = pattern.exec(text);
    if (!match) break;
    result.push({ text: match[0], start });
  }
  return result;
}

const k_line = /[^\n]*\n|[^\n]+/y;
const k_word = new RegExp(
  [
    String.raw`"(?:[^"\\\r\n]|\\[^\r\n])*"?`,
    String.raw`'(?:[^'\\\r\n]|\\[^\r\n])*'?`,
    String.raw`(?:\d|\.\d)(?:[eEpP][+-]|[\p{L}\p{N}.'])*`,
    String.raw`[\p{L}_$][\p{L}\p{N}_$]*`,
    String.raw`[!%&*+\-./:<=>?^|~]+`,
    String.raw`\r\n|\n|\r`,
    String.raw`[ \t]+`,
    String.raw`[\s\S]`,
  ].join('|'),
  'uy',
);

export function line_tokens(text: string): string[] {
  return tokens_of(text, k_line).map((token) => token.text);
}

export function word_tokens(text: string): string[] {
  return tokens_of(text, k_word).map((token) => token.text);
}

function token_diff(old_text: string, old_tokens: Token[], new_tokens: Token[], budget: Budget): Edit[] {
  let head = 0;
  while (head < old_tokens.length && head < new_tokens.length && old_tokens[head].text === new_tokens[head].text) head += 1;
  let tail = 0;
  while (
    tail < old_tokens.length - head &&
    tail < new_tokens.length - head &&
    old_tokens[old_tokens.length - 1 - tail].text === new_tokens[new_tokens.length - 1 - tail].text
  ) {
    tail += 1;
  }
  const a = old_tokens.slice(head, old_tokens.length - tail);
  const b = new_tokens.slice(head, new_tokens.length - tail);
  if (a.length === 0 && b.length === 0) return [];
  const offset_of = (index: number) => (index < old_tokens.length ? old_tokens[index].start : old_text.length);
  const n = a.length;
  const m = b.length;
  const cells = (n + 1) * (m + 1);
  if (n === 0 || m === 0 || cells > budget.cells) {
    return [{ start: offset_of(head), end: offset_of(head + n), text: b.map((token) => token.text).join('') }];
  }
  budget.cells -= cells;
  // remaining[i * (m + 1) + j]: length of the common subsequence of a[i..] and b[j..].
  const remaining = new Uint32Array(cells);
  for (let i = n - 1; i >= 0; i -= 1) {
    for (let j = m - 1; j >= 0; j -= 1) {
      remaining[i * (m + 1) + j] =
        a[i].text === b[j].text ? remaining[(i + 1) * (m + 1) + j + 1] + 1 : Math.max(remaining[(i + 1) * (m + 1) + j], remaining[i * (m + 1) + j + 1]);
    }
  }
  const edits: Edit[] = [];
  let open: Edit | null = null;
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i].text === b[j].text) {
      open = null;
      i += 1;
      j += 1;
      continue;
    }
    if (!open) {
      open = { start: offset_of(head + i), end: offset_of(head + i), text: '' };
      edits.push(open);
    }
    if (j < m && (i >= n || remaining[i * (m + 1) + j + 1] > remaining[(i + 1) * (m + 1) + j])) {
      open.text += b[j].text;
      j += 1;
    } else {
      i += 1;
      open.end = offset_of(head + i);
    }
  }
  return edits;
}

/** The edits that turn old_text into new_text: by lines, then by words inside each changed range. */
export function text_diff(old_text: string, new_text: string, budget: Budget): Edit[] {
  const line_edits = token_diff(old_text, tokens_of(old_text, k_line), tokens_of(new_text, k_line), budget);
  const edits: Edit[] = [];
  for (const edit of line_edits) {
    const old_part = old_text.slice(edit.start, edit.end);
    if (old_part.length + edit.text.length > k_word_refine_limit) {
      edits.push(edit);
      continue;
    }
    for (const word of token_diff(old_part, tokens_of(old_part, k_word), tokens_of(edit.text, k_word), budget)) {
      edits.push({ start: edit.start + word.start, end: edit.start + word.end, text: word.text });
    }
  }
  return edits;
}

/** The one edit between the common start and the common end of the two texts; null when they are equal. */
export function single_edit(old_text: string, new_text: string): Edit | null {
  if (old_text === new_text) return null;
  const shorter = Math.min(old_text.length, new_text.length);
  let start = 0;
  while (start < shorter && old_text.charCodeAt(start) === new_text.charCodeAt(start)) start += 1;
  let tail = 0;
  while (tail < shorter - start && old_text.charCodeAt(old_text.length - 1 - tail) === new_text.charCodeAt(new_text.length - 1 - tail)) tail += 1;
  return { start, end: old_text.length - tail, text: new_text.slice(start, new_text.length - tail) };
}

/** old_text with the edits (sorted, not overlapping, inside [from, to)) applied to that range. */
export function apply_edits(old_text: string, edits: readonly Edit[], from = 0, to = old_text.length): string {
  let result = '';
  let at = from;
  for (const edit of edits) {
    result += old_text.slice(at, edit.start) + edit.text;
    at = edit.end;
  }
  return result + old_text.slice(at, to);
}
