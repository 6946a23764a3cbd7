// A small Markdown subset for the model's answers, parsed into a tree the panel renders as React
// elements. Nothing here produces HTML: tags in the answer stay text, and links keep only safe schemes.

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'break' }
  | { kind: 'strong' | 'em' | 'del'; children: Inline[] }
  | { kind: 'link'; href: string; children: Inline[] };

export type Align = 'left' | 'center' | 'right' | null;

export interface ListItem {
  checked: boolean | null;
  blocks: Block[];
}

export type Block =
  | { kind: 'heading'; level: number; inlines: Inline[] }
  | { kind: 'paragraph'; inlines: Inline[] }
  | { kind: 'code'; lang: string; text: string }
  | { kind: 'quote'; blocks: Block[] }
  | { kind: 'list'; ordered: boolean; start: number; items: ListItem[] }
  | { kind: 'table'; align: Align[]; head: Inline[][]; rows: Inline[][][] }
  | { kind: 'rule' };

const k_safe_schemes = new Set(['https:', 'http:', 'mailto:']);

/** The link target when its scheme is one a click may open, else null (the text stays, the link goes). */
export function safe_href(target: string): string | null {
  try {
    const url = new URL(target.trim());
    return k_safe_schemes.has(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

const k_fence = /^ {0,3}(`{3,}|~{3,})\s*([^`\s]*)/;
const k_heading = /^ {0,3}(#{1,6})(?:\s+(.*?))?\s*#*\s*$/;
const k_rule = /^ {0,3}([-*_])(?:\s*\1){2,}\s*$/;
const k_quote = /^ {0,3}> ?(.*)$/;
const k_item = /^( *)([-*+]|\d{1,9}[.)])\s+(.*)$/;
const k_table_delimiter = /^\s*\|?\s*:?-+:?\s*(?:\|\s*:?-+:?\s*)*\|?\s*$/;

function split_row(line: string): string[] {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|') && !row.endsWith('\\|')) row = row.slice(0, -1);
  const cells: string[] = [];
  let cell = '';
  for (let i = 0; i < row.length; i += 1) {
    if (row[i] === '\\' && row[i + 1] === '|') {
      cell += '|';
      i += 1;
    } else if (row[i] === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += row[i];
    }
  }
  cells.push(cell.trim());
  return cells;
}

function cell_align(delimiter: string): Align {
  const left = delimiter.startsWith(':');
  const right = delimiter.endsWith(':');
  return left && right ? 'center' : right ? 'right' : left ? 'left' : null;
}

function starts_block(line: string, next: string | undefined): boolean {
  return (
    k_fence.test(line) ||
    k_heading.test(line) ||
    k_rule.test(line) ||
    k_quote.test(line) ||
    k_item.test(line) ||
    (line.includes('|') && next !== undefined && k_table_delimiter.test(next) && next.includes('-'))
  );
}

function parse_list(lines: string[], from: number): { block: Block; next: number } {
  const first = k_item.exec(lines[from])!;
  const ordered = /\d/.test(first[2]);
  const indent = first[1].length;
  const items: ListItem[] = [];
  let i = from;
  while (i < lines.length) {
    const marker = k_item.exec(lines[i]);
    if (!marker || marker[1].length !== indent || /\d/.test(marker[2]) !== ordered) break;
    const content_indent = indent + marker[2].length + 1;
    const body = [marker[3]];
    i += 1;
    while (i < lines.length) {
      const line = lines[i];
      const lead = line.length - line.trimStart().length;
      if (line.trim() === '') {
        // A blank line continues the item only when an indented line follows.
        const after = lines[i + 1];
        if (after !== undefined && after.trim() !== '' && after.length - after.trimStart().length >= content_indent) {
          body.push('');
          i += 1;
          continue;
        }
        break;
      }
      if (lead >= content_indent) body.push(line.slice(Math.min(lead, content_indent)));
      else if (lead > indent && k_item.test(line)) body.push(line.slice(lead));
      else if (!starts_block(line, lines[i + 1])) body.push(line.trimStart());
      else break;
      i += 1;
    }
    const task = /^\[([ xX])\]\s+/.exec(body[0]);
    if (task) body[0] = body[0].slice(task[0].length);
    items.push({ checked: task ? task[1] !== ' ' : null, blocks: parse_blocks(body) });
    if (i < lines.length && lines[i].trim() === '' && k_item.exec(lines[i + 1] ?? '')?.[1].length === indent) i += 1;
  }
  return { block: { kind: 'list', ordered, start: ordered ? Number.parseInt(first[2], 10) : 1, items }, next: i };
}

function parse_blocks(lines: string[]): Block[] {
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === '') {
      i += 1;
      continue;
    }
    const fence = k_fence.exec(line);
    if (fence) {
      const body: string[] = [];
      i += 1;
      while (i < lines.length && !(lines[i].trim().startsWith(fence[1]) && lines[i].trim().replace(/[`~]/g, '') === '')) {
        body.push(lines[i]);
        i += 1;
      }
      i += 1;
      blocks.push({ kind: 'code', lang: fence[2], text: body.join('\n') });
      continue;
    }
    const heading = k_heading.exec(line);
    if (heading) {
      blocks.push({ kind: 'heading', level: heading[1].length, inlines: parse_inlines(heading[2] ?? '') });
      i += 1;
      continue;
    }
    if (k_rule.test(line)) {
      blocks.push({ kind: 'rule' });
      i += 1;
      continue;
    }
    if (k_quote.test(line)) {
      const body: string[] = [];
      while (i < lines.length && lines[i].trim() !== '') {
        const quoted = k_quote.exec(lines[i]);
        body.push(quoted ? quoted[1] : lines[i]);
        i += 1;
      }
      blocks.push({ kind: 'quote', blocks: parse_blocks(body) });
      continue;
    }
    if (k_item.test(line)) {
      const list = parse_list(lines, i);
      blocks.push(list.block);
      i = list.next;
      continue;
    }
    const next = lines[i + 1];
    if (line.includes('|') && next !== undefined && k_table_delimiter.test(next) && next.includes('-')) {
      const head = split_row(line);
      const align = split_row(next).map(cell_align);
      const rows: Inline[][][] = [];
      i += 2;
      while (i < lines.length && lines[i].trim() !== '' && lines[i].includes('|')) {
        const cells = split_row(lines[i]);
        rows.push(head.map((_, column) => parse_inlines(cells[column] ?? '')));
        i += 1;
      }
      blocks.push({ kind: 'table', align: head.map((_, column) => align[column] ?? null), head: head.map(parse_inlines), rows });
      continue;
    }
    const body = [line.trim()];
    i += 1;
    while (i < lines.length && lines[i].trim() !== '' && !starts_block(lines[i], lines[i + 1])) {
      body.push(lines[i].trim());
      i += 1;
    }
    blocks.push({ kind: 'paragraph', inlines: parse_inlines(body.join('\n')) });
  }
  return blocks;
}

/** The blocks of an answer. */
export function parse_markdown(text: string): Block[] {
  return parse_blocks(text.replace(/\r\n?/g, '\n').split('\n'));
}

const k_bare_url = /^https?:\/\/[^\s<>"'`]+/;
const k_emphasis = [
  { marker: '**', kind: 'strong' },
  { marker: '__', kind: 'strong' },
  { marker: '~~', kind: 'del' },
  { marker: '*', kind: 'em' },
  { marker: '_', kind: 'em' },
] as const;

// Closing markers are looked for only this far ahead, so an answer full of unmatched markers stays linear.
const k_inline_reach = 2000;

function find_ahead(text: string, marker: string, from: number): number {
  const found = text.slice(from, from + k_inline_reach).indexOf(marker);
  return found < 0 ? -1 : from + found;
}

function is_word(char: string | undefined): boolean {
  return char !== undefined && /[\p{L}\p{N}]/u.test(char);
}

// The closing bracket of a link text, counting nested brackets.
function closing_bracket(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < Math.min(text.length, open + k_inline_reach); i += 1) {
    if (text[i] === '\\') i += 1;
    else if (text[i] === '[') depth += 1;
    else if (text[i] === ']' && --depth === 0) return i;
  }
  return -1;
}

/** The inline elements of one paragraph, heading or table cell. */
export function parse_inlines(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  const push = (inline: Inline) => {
    if (plain) out.push({ kind: 'text', text: plain });
    plain = '';
    out.push(inline);
  };
  let i = 0;
  while (i < text.length) {
    const char = text[i];
    const rest = text.slice(i);
    if (char === '\\' && i + 1 < text.length && /[!-/:-@[-`{-~]/.test(text[i + 1])) {
      plain += text[i + 1];
      i += 2;
      continue;
    }
    if (char === '\n') {
      push({ kind: 'break' });
      i += 1;
      continue;
    }
    if (char === '`') {
      const run = /^`+/.exec(rest)![0];
      const end = find_ahead(text, run, i + run.length);
      if (end > 0) {
        push({ kind: 'code', text: text.slice(i + run.length, end).trim() });
        i = end + run.length;
        continue;
      }
      plain += run;
      i += run.length;
      continue;
    }
    if (char === '[') {
      const close = closing_bracket(text, i);
      const target = close > 0 ? /^\(\s*<?((?:[^\s<>()]|\([^\s<>()]*\))*)>?(?:\s+"[^"]*")?\s*\)/.exec(text.slice(close + 1)) : null;
      if (close > 0 && target) {
        const children = parse_inlines(text.slice(i + 1, close));
        const href = safe_href(target[1]);
        if (href) push({ kind: 'link', href, children });
        else {
          if (plain) out.push({ kind: 'text', text: plain });
          plain = '';
          out.push(...children);
        }
        i = close + 1 + target[0].length;
        continue;
      }
    }
    const bare = /^https?:/.test(rest) && !is_word(text[i - 1]) ? k_bare_url.exec(rest) : null;
    if (bare) {
      const url = bare[0].replace(/[.,;:!?)\]}'"，。；：！？）]+$/, '');
      const href = safe_href(url);
      if (href) {
        push({ kind: 'link', href, children: [{ kind: 'text', text: url }] });
        i += url.length;
        continue;
      }
    }
    const emphasis = k_emphasis.find(({ marker }) => rest.startsWith(marker));
    if (emphasis) {
      const { marker, kind } = emphasis;
      const inner_start = i + marker.length;
      const intraword = marker[0] === '_' && is_word(text[i - 1]);
      let end = intraword || /\s/.test(text[inner_start] ?? ' ') ? -1 : find_ahead(text, marker, inner_start + 1);
      while (end > 0 && (/\s/.test(text[end - 1]) || (marker[0] === '_' && is_word(text[end + marker.length])))) {
        end = end - inner_start > k_inline_reach ? -1 : find_ahead(text, marker, end + 1);
      }
      if (end > 0) {
        push({ kind, children: parse_inlines(text.slice(inner_start, end)) });
        i = end + marker.length;
        continue;
      }
      plain += marker;
      i += marker.length;
      continue;
    }
    plain += char;
    i += 1;
  }
  if (plain) out.push({ kind: 'text', text: plain });
  return out;
}
