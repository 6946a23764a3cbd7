// What the serial terminal does with received data before xterm.js draws it: decoding the core's
// payloads, the bounded capture of bytes and text, the hexadecimal and timestamped views, and the
// bounded queue of output that waits for the next display frame.
import type { Translate } from '../../i18n/i18n';
import { BoardText, k_style_reset } from './board_text';

export type ViewMode = 'text' | 'hex';

export const k_main_buffer_cap = 200_000;
export const k_detached_buffer_cap = 120_000;
/** A line the terminal shows is cut here; the rest of it, up to its end, is not drawn. */
export const k_max_line_chars = 8192;
const k_hex_redraw_bytes = 32 * 1024;
const k_text_redraw_chars = 96 * 1024;

// Timestamps are drawn dim.
export const k_dim_on = '\x1b[2m';
export const k_dim_off = '\x1b[22m';
// Cancels an escape sequence in progress and shows nothing otherwise.
const k_cancel_sequence = '\x18';

/** The bytes of a "serial-data" payload: a list of byte values or an object whose values are bytes. */
export function payload_bytes(payload: unknown): Uint8Array | null {
  const values = Array.isArray(payload)
    ? payload
    : typeof payload === 'object' && payload !== null
      ? Object.values(payload as Record<string, unknown>)
      : null;
  if (!values || !values.every((value) => typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 255)) return null;
  return Uint8Array.from(values as number[]);
}

/** The marker of whole lines dropped because the view fell behind, by the page or by the core. */
export function skipped_lines_text(t: Translate, lines: number): string {
  return t('serial:terminalFeed.systemTheViewFellBehind', { lines });
}

/** The newest bytes up to a cap, oldest dropped first. */
export class ByteTail {
  private m_chunks: Uint8Array[] = [];
  private m_size = 0;

  constructor(private readonly m_cap: number) {}

  get size(): number {
    return this.m_size;
  }

  push(bytes: Uint8Array): void {
    if (bytes.length === 0) return;
    const kept = bytes.length > this.m_cap ? bytes.subarray(bytes.length - this.m_cap) : bytes;
    this.m_chunks.push(kept);
    this.m_size += kept.length;
    while (this.m_size > this.m_cap) {
      const first = this.m_chunks[0];
      const excess = this.m_size - this.m_cap;
      if (first.length <= excess) {
        this.m_chunks.shift();
        this.m_size -= first.length;
      } else {
        this.m_chunks[0] = first.subarray(excess);
        this.m_size -= excess;
      }
    }
  }

  /** The last `count` bytes (all when absent). */
  tail(count = this.m_size): Uint8Array {
    const all = new Uint8Array(this.m_size);
    let offset = 0;
    for (const chunk of this.m_chunks) {
      all.set(chunk, offset);
      offset += chunk.length;
    }
    return all.subarray(Math.max(0, all.length - count));
  }

  clear(): void {
    this.m_chunks = [];
    this.m_size = 0;
  }
}

/** The newest characters up to a cap, oldest dropped first. Pieces are joined only when read. */
export class TextTail {
  private m_pieces: string[] = [];
  private m_size = 0;

  constructor(private readonly m_cap: number) {}

  get size(): number {
    return this.m_size;
  }

  push(text: string): void {
    if (text === '') return;
    this.m_pieces.push(text);
    this.m_size += text.length;
    if (this.m_size > this.m_cap * 2) this.compact();
  }

  /** The last `count` characters (all when absent). */
  tail(count = this.m_cap): string {
    this.compact();
    const text = this.m_pieces[0] ?? '';
    return text.length > count ? text.slice(text.length - count) : text;
  }

  /** Everything kept and empties the tail. */
  take(): string {
    const text = this.tail();
    this.clear();
    return text;
  }

  clear(): void {
    this.m_pieces = [];
    this.m_size = 0;
  }

  private compact(): void {
    let text = this.m_pieces.join('');
    if (text.length > this.m_cap) text = text.slice(text.length - this.m_cap);
    this.m_pieces = text === '' ? [] : [text];
    this.m_size = text.length;
  }
}

/** Two upper-case hexadecimal digits and a blank per byte; a line break after each byte 10. */
export function hex_view(bytes: Uint8Array): string {
  let text = '';
  for (const byte of bytes) {
    text += byte.toString(16).toUpperCase().padStart(2, '0') + ' ';
    if (byte === 10) text += '\n';
  }
  return text;
}

/** Lines of 16 upper-case byte values separated by blanks: the hexadecimal capture file. */
export function hex_export(bytes: Uint8Array): string {
  const lines: string[] = [];
  for (let start = 0; start < bytes.length; start += 16) {
    lines.push(Array.from(bytes.subarray(start, start + 16), (byte) => byte.toString(16).toUpperCase().padStart(2, '0')).join(' '));
  }
  return lines.join('\n');
}

/** "HH:MM:SS.mmm" in local time. */
export function clock_text(time: Date): string {
  const two = (value: number) => String(value).padStart(2, '0');
  return `${two(time.getHours())}:${two(time.getMinutes())}:${two(time.getSeconds())}.${String(time.getMilliseconds()).padStart(3, '0')}`;
}

/** "YYYYMMDD-HHMMSS" in local time. */
export function file_stamp(time: Date): string {
  const two = (value: number) => String(value).padStart(2, '0');
  return `${time.getFullYear()}${two(time.getMonth() + 1)}${two(time.getDate())}-${two(time.getHours())}${two(time.getMinutes())}${two(time.getSeconds())}`;
}

/** The proposed name and filters of a capture export. */
export function capture_file(mode: ViewMode, time: Date): { name: string; extensions: string[] } {
  const extensions = mode === 'hex' ? ['hex', 'txt'] : ['log', 'txt'];
  return { name: `Zarn-serial-${file_stamp(time)}.${extensions[0]}`, extensions };
}

/** The chosen path, with the default extension appended when it has none of the offered ones. */
export function with_extension(path: string, extensions: string[]): string {
  const lower = path.toLowerCase();
  return extensions.some((extension) => lower.endsWith(`.${extension}`)) ? path : `${path}.${extensions[0]}`;
}

export interface FeedOptions {
  cap: number;
  mode: ViewMode;
  timestamps: boolean;
  /** Ends a line cut at the line bound, so that the user sees that it went on. */
  cut_mark?: string;
}

// A payload as the board sent it: text or bytes. Anything else is not part of the board's lines.
type Chunk = string | Uint8Array;

function as_chunk(payload: unknown): Chunk | null {
  return typeof payload === 'string' ? payload : payload_bytes(payload);
}

// CR, LF and CR LF each end a line.
function code_at(chunk: Chunk, at: number): number {
  return typeof chunk === 'string' ? chunk.charCodeAt(at) : chunk[at];
}

function ends_line(chunk: Chunk): boolean {
  const last = code_at(chunk, chunk.length - 1);
  return chunk.length > 0 && (last === 10 || last === 13);
}

/** The chunk before `at`, and from it on. */
function cut_at(chunk: Chunk, at: number): [Chunk, Chunk] {
  return typeof chunk === 'string' ? [chunk.slice(0, at), chunk.slice(at)] : [chunk.subarray(0, at), chunk.subarray(at)];
}

/** The chunk up to and including its first line end, and the rest; null when it holds none. */
function split_line(chunk: Chunk): [Chunk, Chunk] | null {
  let end = 0;
  while (end < chunk.length && code_at(chunk, end) !== 10 && code_at(chunk, end) !== 13) end += 1;
  if (end === chunk.length) return null;
  if (code_at(chunk, end) === 13 && code_at(chunk, end + 1) === 10) end += 1;
  return cut_at(chunk, end + 1);
}

/**
 * One terminal's reading of the data it receives: decodes payloads (a streaming UTF-8 decoder keeps
 * characters split across chunks whole), keeps the bounded capture and turns each chunk into the text
 * the terminal writes in the current view. Data dropped during a pause never leaves a line joined from
 * two of the board's lines: the line in progress is finished first, and after the gap the remainder of
 * a line whose start was dropped is skipped.
 */
export class TerminalFeed {
  private m_decoder = new TextDecoder('utf-8');
  // What of the board's text the terminal may have.
  private readonly m_board = new BoardText();
  private readonly m_bytes: ByteTail;
  private readonly m_text: TextTail;
  private m_line_start = true;
  // The board's output stopped inside a line.
  private m_mid_line = false;
  // A pause dropped the start of the line now arriving.
  private m_skipping = false;
  // The last payload ended with the CR of a line shown or dropped: an LF opening the next one is that
  // line's too.
  private m_cr_end: 'shown' | 'dropped' | null = null;
  // Characters of the line being drawn, and whether it passed the line bound.
  private m_line_chars = 0;
  private m_cutting = false;
  // The drawn part of that line holds an escape sequence: a cut ends its styling, as the line end would have.
  private m_line_escapes = false;
  /** Lines cut at the line bound. */
  overlong = 0;

  constructor(private m_options: FeedOptions) {
    this.m_bytes = new ByteTail(m_options.cap);
    this.m_text = new TextTail(m_options.cap);
  }

  get options(): FeedOptions {
    return this.m_options;
  }

  /** The text to write for one "serial-data" payload. */
  receive(payload: unknown, now: Date = new Date()): string {
    const whole = as_chunk(payload);
    if (whole === null) return this.take_object(payload, now);
    let [owed, chunk] = this.take_owed_lf(whole, now);
    if (this.m_skipping) {
      const cut = split_line(chunk);
      if (cut === null) {
        this.drop(chunk);
        return owed;
      }
      this.m_skipping = false;
      this.drop(cut[0]);
      chunk = cut[1];
    }
    return owed + this.take(chunk, now);
  }

  /**
   * A payload that arrives while the terminal is paused: the line in progress is finished and shown,
   * the rest is dropped. Returns the text to write.
   */
  hold(payload: unknown, now: Date = new Date()): string {
    const whole = as_chunk(payload);
    if (whole === null || whole.length === 0) return '';
    const [owed, chunk] = this.take_owed_lf(whole, now);
    if (chunk.length === 0) return owed;
    if (this.m_skipping || !this.m_mid_line) {
      this.m_skipping = !ends_line(chunk);
      this.drop(chunk);
      return owed;
    }
    const cut = split_line(chunk);
    if (cut === null) return owed + this.take(chunk, now);
    this.m_skipping = cut[1].length > 0 && !ends_line(cut[1]);
    const shown = this.take(cut[0], now);
    this.drop(cut[1]);
    return owed + shown;
  }

  /** The LF of a CR LF split between payloads, shown when its CR was, and the rest of the chunk. */
  private take_owed_lf(chunk: Chunk, now: Date): [string, Chunk] {
    if (chunk.length === 0) return ['', chunk];
    const owed = this.m_cr_end;
    this.m_cr_end = null;
    if (owed === null || code_at(chunk, 0) !== 10) return ['', chunk];
    const [lf, rest] = cut_at(chunk, 1);
    return [owed === 'shown' ? this.take(lf, now) : '', rest];
  }

  private drop(chunk: Chunk): void {
    if (chunk.length > 0) this.m_cr_end = code_at(chunk, chunk.length - 1) === 13 ? 'dropped' : null;
  }

  private take(chunk: Chunk, now: Date): string {
    if (chunk.length === 0) return '';
    this.m_cr_end = code_at(chunk, chunk.length - 1) === 13 ? 'shown' : null;
    this.m_mid_line = !ends_line(chunk);
    const bytes = typeof chunk === 'string' ? new TextEncoder().encode(chunk) : chunk;
    const text = typeof chunk === 'string' ? chunk : this.m_decoder.decode(chunk, { stream: true });
    return this.capture_and_render(bytes, text, now);
  }

  private take_object(payload: unknown, now: Date): string {
    const text = `${this.m_line_start ? '' : '\n'}[JSON] ${JSON.stringify(payload)}\n`;
    return this.capture_and_render(new TextEncoder().encode(text), text, now);
  }

  private capture_and_render(bytes: Uint8Array, text: string, now: Date): string {
    this.m_bytes.push(bytes);
    this.m_text.push(text);
    return this.render(this.m_options.mode === 'hex' ? hex_view(bytes) : this.m_board.push(text), now);
  }

  /** A message of the console on a line of its own (not part of the capture). An escape sequence the
   * board's output left open is cancelled first (CAN), so that it cannot swallow the message's start,
   * and the styling the board set in its line is ended, so that it cannot hide or dress the message. */
  message(text: string): string {
    const line = `${k_cancel_sequence}${this.m_board.end_style()}${this.m_line_start ? '' : '\n'}${text}\n`;
    this.m_line_start = true;
    this.end_drawn_line();
    return line;
  }

  /** Changes view or timestamps; returns what the emptied terminal shows from the capture. */
  set_options(options: Partial<Omit<FeedOptions, 'cap'>>): string | null {
    const redraw = options.mode !== undefined && options.mode !== this.m_options.mode;
    this.m_options = { ...this.m_options, ...options };
    if (!redraw) return null;
    this.m_line_start = true;
    this.end_drawn_line();
    this.m_board.clear();
    return this.cap_lines(
      this.m_options.mode === 'hex' ? hex_view(this.m_bytes.tail(k_hex_redraw_bytes)) : this.m_board.push(this.m_text.tail(k_text_redraw_chars)),
    );
  }

  /** The capture as a file's text in the given view; empty when nothing was captured. */
  capture(mode: ViewMode): string {
    return mode === 'hex' ? hex_export(this.m_bytes.tail()) : this.m_text.tail();
  }

  get captured_bytes(): number {
    return this.m_bytes.size;
  }

  clear(): void {
    this.m_bytes.clear();
    this.m_text.clear();
    this.m_decoder = new TextDecoder('utf-8');
    this.m_board.clear();
    this.m_cr_end = null;
    this.m_line_start = true;
    this.m_mid_line = false;
    this.m_skipping = false;
    this.end_drawn_line();
  }

  private end_drawn_line(): void {
    this.m_line_chars = 0;
    this.m_cutting = false;
    this.m_line_escapes = false;
  }

  /**
   * Cuts every line at the line bound and leaves out the rest up to its end: an endless line must not
   * fill the scrollback or stall the terminal. Text whose lines all fit is returned as it is.
   */
  private cap_lines(text: string): string {
    let fits = !this.m_cutting;
    let length = this.m_line_chars;
    for (let from = 0; fits && from <= text.length; ) {
      const end = text.indexOf('\n', from);
      length += (end === -1 ? text.length : end) - from;
      if (length > k_max_line_chars) fits = false;
      if (end === -1) break;
      length = 0;
      from = end + 1;
    }
    if (fits) {
      this.m_line_chars = length;
      const last_end = text.lastIndexOf('\n');
      this.m_line_escapes = (last_end === -1 && this.m_line_escapes) || text.slice(last_end + 1).includes('\x1b');
      return text;
    }
    let out = '';
    for (let from = 0; from <= text.length; ) {
      const end = text.indexOf('\n', from);
      const stop = end === -1 ? text.length : end;
      if (!this.m_cutting) {
        const room = k_max_line_chars - this.m_line_chars;
        if (stop - from <= room) {
          out += text.slice(from, stop);
          this.m_line_chars += stop - from;
          this.m_line_escapes ||= text.slice(from, stop).includes('\x1b');
        } else {
          // A character of two code units stays whole.
          const cut = /[\ud800-\udbff]/.test(text[from + room - 1] ?? '') ? room - 1 : room;
          const escapes = this.m_line_escapes || text.slice(from, from + cut).includes('\x1b');
          out += text.slice(from, from + cut) + (this.m_options.cut_mark ?? ' …') + (escapes ? k_style_reset : '');
          this.m_cutting = true;
          this.overlong += 1;
        }
      }
      if (end === -1) break;
      out += '\n';
      this.end_drawn_line();
      from = end + 1;
    }
    return out;
  }

  // Timestamps start each line that receives its first character, so a line that arrives in pieces
  // gets one.
  private render(full: string, now: Date): string {
    const text = this.cap_lines(full);
    if (text === '') return '';
    if (!this.m_options.timestamps) {
      this.m_line_start = text.endsWith('\n');
      return text;
    }
    const prefix = `${k_dim_on}${clock_text(now)} -> ${k_dim_off}`;
    let out = '';
    let from = 0;
    while (from < text.length) {
      if (this.m_line_start) out += prefix;
      const end = text.indexOf('\n', from);
      if (end === -1) {
        out += text.slice(from);
        this.m_line_start = false;
        break;
      }
      out += text.slice(from, end + 1);
      this.m_line_start = true;
      from = end + 1;
    }
    return out;
  }
}

/**
 * Output waiting for the terminal: only the newest `cap` characters are kept, and what goes is whole
 * lines from the oldest end (counted), so that the terminal never shows a line joined from two, nor the
 * start of a line without its end: the rest of a line already partly handed out stays, and the drop is
 * told after it. Taken in batches of whole lines where it can, so one write never stalls a frame. As
 * with the capture, pieces are joined and trimmed only when read or at twice the cap.
 */
export class OutputQueue {
  private m_pieces: string[] = [];
  private m_size = 0;
  private m_dropped = 0;
  // The last batch ended inside a line; and how many characters at the front finish that line.
  private m_mid_line = false;
  private m_rest = 0;

  constructor(private readonly m_cap: number) {}

  get empty(): boolean {
    return this.m_size === 0;
  }

  push(text: string): void {
    if (text === '') return;
    this.m_pieces.push(text);
    this.m_size += text.length;
    if (this.m_size > this.m_cap * 2) this.drop_oldest();
  }

  /** Up to `limit` characters from the oldest end, cut after a line end when one is in reach. */
  take(limit = Infinity): string {
    if (this.m_size > this.m_cap) this.drop_oldest();
    const all = this.m_pieces.join('');
    const reach = this.m_rest > 0 ? Math.min(this.m_rest, limit) : limit;
    let cut = all.length;
    if (all.length > reach) {
      const end = all.lastIndexOf('\n', reach - 1);
      cut = end === -1 ? reach : end + 1;
    }
    const batch = all.slice(0, cut);
    const kept = all.slice(cut);
    this.m_pieces = kept === '' ? [] : [kept];
    this.m_size = kept.length;
    this.m_rest = Math.max(0, this.m_rest - cut);
    if (batch !== '') this.m_mid_line = !batch.endsWith('\n');
    return batch;
  }

  /** Lines dropped since the last call (the queue is trimmed first); told once a line partly shown has ended. */
  take_dropped(): number {
    if (this.m_size > this.m_cap) this.drop_oldest();
    if (this.m_rest > 0) return 0;
    const dropped = this.m_dropped;
    this.m_dropped = 0;
    return dropped;
  }

  clear(): void {
    this.m_pieces = [];
    this.m_size = 0;
    this.m_dropped = 0;
    this.m_mid_line = false;
    this.m_rest = 0;
  }

  private drop_oldest(): void {
    const all = this.m_pieces.join('');
    // The end of a line already partly shown stays, unless it is too long to keep.
    const first_end = this.m_mid_line ? all.indexOf('\n') : -1;
    const head = first_end !== -1 && first_end < this.m_cap / 2 ? first_end + 1 : 0;
    const excess = all.length - this.m_cap;
    const end = all.indexOf('\n', head + excess - 1);
    // Without a line end in the kept part the newest characters stay: they are one line's end.
    const cut = end === -1 ? head + excess : end + 1;
    let lines = 0;
    for (let at = all.indexOf('\n', head); at !== -1 && at < cut; at = all.indexOf('\n', at + 1)) lines += 1;
    this.m_dropped += Math.max(1, lines);
    const kept = all.slice(0, head) + all.slice(cut);
    this.m_pieces = kept === '' ? [] : [kept];
    this.m_size = kept.length;
    this.m_rest = head;
  }
}
