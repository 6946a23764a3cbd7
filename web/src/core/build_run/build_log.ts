// The build log the page keeps: the text of the current run, bounded in characters and lines so that a
// flooding build cannot grow the page without end, with the success tag of the finished run's last line.

export const k_log_max_chars = 2_000_000;
export const k_log_max_lines = 8_000;
export const k_truncation_marker = '[Zarn] 较早的构建日志已从界面内存中截断；当前保留最新日志。';

// A cut that lands mid-line drops the partial line only when its end is this close.
const k_partial_line_window = 512;
// Fewer lines than this to drop are found from the front, more from the back.
const k_forward_search_lines = 256;

export type RunOutcome = 'pending' | 'cancelled' | 'failed' | 'compile_succeeded' | 'upload_succeeded';

export function is_success(outcome: RunOutcome): boolean {
  return outcome === 'compile_succeeded' || outcome === 'upload_succeeded';
}

function count_breaks(text: string): number {
  let count = 0;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) count++;
  return count;
}

/** Index of the start of the line after `drop` line breaks from the front. */
function after_breaks_forward(text: string, drop: number): number {
  let at = -1;
  for (let i = 0; i < drop; i++) at = text.indexOf('\n', at + 1);
  return at + 1;
}

/** Index of the start of the text that holds the last `keep` line breaks. */
function after_breaks_backward(text: string, keep: number): number {
  let at = text.length;
  for (let i = 0; i <= keep; i++) {
    at = text.lastIndexOf('\n', at - 1);
    if (at === -1) return 0;
  }
  return at + 1;
}

/**
 * The log text with its line count and success tags. The text is kept as chunks so that an append and
 * its trim touch only the new text and the front chunk; the whole text is joined only when read.
 */
export class BuildLogBuffer {
  private m_chunks: string[] = [];
  private m_breaks: number[] = [];
  private m_head = 0;
  private m_chars = 0; // of the chunks, without the marker
  private m_lines = 0; // line breaks in the chunks
  private m_truncated = false;
  private m_joined: string | null = '';
  private m_tags = new Map<number, RunOutcome>();
  private m_version = 0;

  get text(): string {
    if (this.m_joined === null) {
      const body = this.m_chunks.slice(this.m_head).join('');
      this.m_chunks = body === '' ? [] : [body];
      this.m_breaks = body === '' ? [] : [this.m_lines];
      this.m_head = 0;
      this.m_joined = this.m_truncated ? `${k_truncation_marker}\n${body}` : body;
    }
    return this.m_joined;
  }
  /** Line breaks in the text. */
  get lines(): number {
    return this.m_lines + (this.m_truncated ? 1 : 0);
  }
  /** Changes with every append or replacement, so a view can tell whether to redraw. */
  get version(): number {
    return this.m_version;
  }
  tag_of(line: number): RunOutcome | undefined {
    return this.m_tags.get(line);
  }
  /** The success the text was last tagged with: none until a run of this text has succeeded. */
  get outcome(): RunOutcome | undefined {
    return [...this.m_tags.values()].at(-1);
  }

  set(text: string): void {
    this.m_chunks = [];
    this.m_breaks = [];
    this.m_head = 0;
    this.m_chars = 0;
    this.m_lines = 0;
    this.m_truncated = false;
    this.m_tags = new Map();
    this.append(text);
  }

  /** Appends `text`; with a success outcome the last non-blank line of the result is tagged. */
  append(text: string, outcome?: RunOutcome): void {
    this.m_version++;
    this.m_joined = null;
    if (text !== '') {
      this.m_chunks.push(text);
      this.m_breaks.push(count_breaks(text));
      this.m_chars += text.length;
      this.m_lines += this.m_breaks[this.m_breaks.length - 1];
    }
    const trimmed = this.trim_chars() || this.trim_lines();
    if (trimmed) {
      this.m_truncated = true;
      this.m_tags = new Map();
    }
    if (this.m_head > 1024) {
      this.m_chunks = this.m_chunks.slice(this.m_head);
      this.m_breaks = this.m_breaks.slice(this.m_head);
      this.m_head = 0;
    }
    if (outcome && is_success(outcome)) this.tag_last_line(outcome);
  }

  private drop_front(chars: number): void {
    const first = this.m_chunks[this.m_head];
    if (chars >= first.length) {
      this.m_chars -= first.length;
      this.m_lines -= this.m_breaks[this.m_head];
      this.m_head++;
      return;
    }
    const rest = first.slice(chars);
    const breaks = count_breaks(rest);
    this.m_chars -= chars;
    this.m_lines -= this.m_breaks[this.m_head] - breaks;
    this.m_chunks[this.m_head] = rest;
    this.m_breaks[this.m_head] = breaks;
  }

  private trim_chars(): boolean {
    const keep = k_log_max_chars - k_truncation_marker.length - 1;
    if (this.m_chars + (this.m_truncated ? k_truncation_marker.length + 1 : 0) <= k_log_max_chars) return false;
    while (this.m_chars > keep) this.drop_front(Math.min(this.m_chars - keep, this.m_chunks[this.m_head].length));
    // A cut that lands mid-line drops the rest of that line when its end is near.
    let seen = 0;
    for (let i = this.m_head; i < this.m_chunks.length && seen < k_partial_line_window; i++) {
      const at = this.m_chunks[i].indexOf('\n');
      if (at !== -1 && seen + at < k_partial_line_window) {
        for (let left = seen + at + 1; left > 0; ) {
          const first = this.m_chunks[this.m_head].length;
          this.drop_front(Math.min(left, first));
          left -= Math.min(left, first);
        }
        break;
      }
      if (at !== -1) break;
      seen += this.m_chunks[i].length;
    }
    this.trim_lines();
    return true;
  }

  private trim_lines(): boolean {
    const keep = k_log_max_lines - 1;
    if (this.m_lines + (this.m_truncated ? 1 : 0) <= k_log_max_lines) return false;
    let drop = this.m_lines - keep;
    while (drop > 0) {
      const chunk = this.m_chunks[this.m_head];
      const breaks = this.m_breaks[this.m_head];
      if (breaks < drop || (breaks === drop && chunk.endsWith('\n'))) {
        drop -= breaks;
        this.drop_front(chunk.length);
        continue;
      }
      this.drop_front(drop <= k_forward_search_lines ? after_breaks_forward(chunk, drop) : after_breaks_backward(chunk, breaks - drop));
      drop = 0;
    }
    return true;
  }

  private tag_last_line(outcome: RunOutcome): void {
    const text = this.text;
    let end = text.length;
    let line = this.lines;
    while (end > 0) {
      const start = text.lastIndexOf('\n', end - 1) + 1;
      if (text.slice(start, end).trim() !== '') {
        this.m_tags.set(line, outcome);
        return;
      }
      end = start - 1;
      line--;
    }
  }
}

/** Appends one line of its own: a line break first when the text does not end with one. */
export function as_line(current: string, line: string, blank_before = false): string {
  const needs_break = current !== '' && !current.endsWith('\n');
  return `${needs_break ? '\n' : ''}${blank_before && current !== '' ? '\n' : ''}${line}\n`;
}
