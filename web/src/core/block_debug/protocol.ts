// The debug line protocol shared with the board runtime: session ids, block tokens, the command lines
// the window sends and the frames the board answers with, read out of the serial stream that also
// carries the program's own output.
import type { Translate } from '../../i18n/i18n';
import { utf8_hex } from '../codegen/markers';

export const k_frame_marker = '@@ZARNDBG';
export const k_record_separator = '\x1e';
/** Buffered text without a line feed beyond this is shown as it is. */
export const k_max_pending_chars = 8192;
const k_max_u32 = 4294967295;
export const k_max_trace_index = 65534;

export type DebugCommand = 'ATTACH' | 'CONTINUE' | 'STEP' | 'STOP';

/** Letters, digits, "_" and "-" of `raw`, at most 24 of them; throws when none remain. */
export function clean_session_id(raw: string, t: Translate): string {
  const cleaned = raw.replace(/[^A-Za-z0-9_-]/g, '').slice(0, 24);
  if (cleaned === '') throw new Error(t('editor:protocol.sessionInvalid'));
  return cleaned;
}

/** A fresh session id: the time in base 36, "_" and seven random base-36 characters. */
export function new_session_id(nowMs: number, t: Translate, random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 7; i += 1) tail += Math.floor(random() * 36).toString(36);
  return clean_session_id(`${nowMs.toString(36)}_${tail}`, t);
}

/** The token that names a block on the wire. */
export const block_token = (blockId: string): string => utf8_hex(blockId);

export function command_line(session: string, command: DebugCommand, sequence: number): string {
  return `${k_frame_marker}|${session}|CMD|${command}|${sequence}\n`;
}

export type Frame =
  | { kind: 'READY'; session: string; sequence: number }
  | { kind: 'ATTACHED'; session: string; state: 'RUNNING'; sequence: number }
  | { kind: 'ATTACHED'; session: string; state: 'PAUSED'; token: string; sequence: number }
  | { kind: 'PAUSED'; session: string; token: string; sequence: number }
  | { kind: 'RESUMED'; session: string; how: 'continue' | 'step'; sequence: number }
  | { kind: 'STOPPED'; session: string; sequence: number }
  | { kind: 'TRACE'; session: string; index: number; micros: number; first: boolean };

function u32(text: string | undefined): number | null {
  if (text === undefined || !/^\d{1,10}$/.test(text)) return null;
  const value = Number(text);
  return value <= k_max_u32 ? value : null;
}

/** A missing sequence reads as 0; a present one must be valid. */
function sequenceOf(rest: string[]): number | null {
  if (rest.length === 0) return 0;
  return rest.length === 1 ? u32(rest[0]) : null;
}

const isToken = (text: string | undefined): text is string => text !== undefined && /^(?:[0-9a-f]{2})+$/.test(text);

/** The frame a board line carries, or null when the line is not a well-formed frame. */
export function parse_frame(line: string): Frame | null {
  const fields = line.replace(/^\x1e/, '').trim().split('|');
  const [marker, session, kind, ...rest] = fields;
  if (marker !== k_frame_marker || !session || !/^[A-Za-z0-9_-]{1,24}$/.test(session)) return null;
  const withSequence = (frame: Record<string, string>, tail: string[]): Frame | null => {
    const sequence = sequenceOf(tail);
    return sequence === null ? null : ({ ...frame, sequence } as unknown as Frame);
  };
  switch (kind) {
    case 'READY':
    case 'STOPPED':
      return withSequence({ kind, session }, rest);
    case 'PAUSED':
      return isToken(rest[0]) ? withSequence({ kind, session, token: rest[0] }, rest.slice(1)) : null;
    case 'RESUMED':
      return rest[0] === 'continue' || rest[0] === 'step' ? withSequence({ kind, session, how: rest[0] }, rest.slice(1)) : null;
    case 'ATTACHED':
      if (rest[0] === 'RUNNING') return withSequence({ kind, session, state: 'RUNNING' }, rest.slice(1));
      if (rest[0] === 'PAUSED' && isToken(rest[1])) return withSequence({ kind, session, state: 'PAUSED', token: rest[1] }, rest.slice(2));
      return null;
    case 'TRACE': {
      const index = u32(rest[0]);
      const micros = u32(rest[1]);
      if (rest.length !== 3 || index === null || index > k_max_trace_index || micros === null) return null;
      if (rest[2] !== 'F' && rest[2] !== 'S') return null;
      return { kind, session, index, micros, first: rest[2] === 'F' };
    }
    default:
      return null;
  }
}

/** What one chunk of received text holds: the text to show and the frames it carried. */
export interface Separated {
  visible: string;
  frames: Frame[];
}

/**
 * Splits the serial stream into the program's output and protocol frames. Complete lines are released;
 * a partial line waits for its end unless a frame starts after it or it grows past the limit.
 */
export class FrameSeparator {
  private pending = '';

  push(text: string): Separated {
    this.pending += text;
    const out: Separated = { visible: '', frames: [] };
    const start = `${k_frame_marker}|`;
    for (;;) {
      const at = this.pending.indexOf(start);
      if (at < 0) {
        this.releaseLines(out);
        break;
      }
      out.visible += this.pending.slice(0, at).replace(/\x1e$/, '');
      this.pending = this.pending.slice(at);
      const end = this.pending.indexOf('\n');
      if (end < 0) {
        if (this.pending.length > k_max_pending_chars) this.releaseAll(out);
        break;
      }
      const line = this.pending.slice(0, end + 1);
      this.pending = this.pending.slice(end + 1);
      const frame = parse_frame(line);
      if (frame) out.frames.push(frame);
      else out.visible += line;
    }
    return out;
  }

  /** Drops whatever waits for its line end (a new run starts clean). */
  reset(): void {
    this.pending = '';
  }

  private releaseLines(out: Separated): void {
    const end = this.pending.lastIndexOf('\n');
    if (end >= 0) {
      out.visible += this.pending.slice(0, end + 1);
      this.pending = this.pending.slice(end + 1);
    }
    if (this.pending.length > k_max_pending_chars) this.releaseAll(out);
  }

  private releaseAll(out: Separated): void {
    out.visible += this.pending;
    this.pending = '';
  }
}
