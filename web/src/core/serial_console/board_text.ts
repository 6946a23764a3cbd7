// What of a board's text reaches the terminal: the board may style its text and move within its line,
// nothing more. Anything that would reach past the line (clearing the screen, moving the cursor up,
// switching character sets, concealing text, titles and other strings) is dropped, so that no output
// can take the terminal over; CR, LF and CR LF each end one line.

// A sequence left unfinished for this long is no sequence: its text is dropped and reading goes on.
const k_longest_sequence = 256;

const ESC = '\x1b';
// Movements within the line: forward, back, to a column, erasing in the line.
const k_line_moves = new Set(['C', 'D', 'G', 'K']);
// Strings that run to a string terminator: device control, operating system command, SOS, PM, APC.
const k_string_starts = new Set([']', 'P', 'X', '^', '_']);

/** The parameters of a styling sequence without concealment; colour arguments stay with their colour. */
function without_conceal(parameters: string): string | null {
  const parts = parameters.split(';');
  const kept: string[] = [];
  for (let at = 0; at < parts.length; at += 1) {
    const part = parts[at];
    if ((part === '38' || part === '48' || part === '58') && (parts[at + 1] === '5' || parts[at + 1] === '2')) {
      const length = parts[at + 1] === '5' ? 3 : 5;
      kept.push(...parts.slice(at, at + length));
      at += length - 1;
    } else if (Number(part) !== 8 || part.includes(':')) {
      kept.push(part);
    }
  }
  return kept.length === 0 ? null : kept.join(';');
}

/** The sequence as the terminal may have it, or '' when it is dropped. */
function allowed(sequence: string): string {
  if (sequence[1] !== '[') return '';
  const body = sequence.slice(2, -1);
  const final = sequence[sequence.length - 1];
  if (final === 'm' && /^[\d;:]*$/.test(body)) {
    if (body === '') return sequence;
    const kept = without_conceal(body);
    return kept === null ? '' : `${ESC}[${kept}m`;
  }
  return k_line_moves.has(final) && /^\d*$/.test(body) ? sequence : '';
}

/**
 * How far the escape sequence starting `text` reaches: finished at `end`, broken off at `end` (the
 * character there is no part of it), or still open at the end of `text`.
 */
type Scan = { state: 'finished' | 'broken'; end: number } | { state: 'open' };

function scan_sequence(text: string): Scan {
  const second = text[1];
  if (second === undefined) return { state: 'open' };
  if (second === '[') {
    for (let at = 2; at < text.length; at += 1) {
      const code = text.charCodeAt(at);
      if (code >= 0x40 && code <= 0x7e) return { state: 'finished', end: at + 1 };
      if (code < 0x20 || code > 0x3f) return { state: 'broken', end: at };
    }
    return { state: 'open' };
  }
  if (k_string_starts.has(second)) {
    for (let at = 2; at < text.length; at += 1) {
      const character = text[at];
      if (character === '\x07') return { state: 'finished', end: at + 1 };
      if (character === ESC && text[at + 1] === '\\') return { state: 'finished', end: at + 2 };
      if (character === ESC && text[at + 1] === undefined) return { state: 'open' };
      if (character === ESC || character === '\n' || character === '\r') return { state: 'broken', end: at };
    }
    return { state: 'open' };
  }
  // ESC, any intermediates, one final character.
  for (let at = 1; at < text.length; at += 1) {
    const code = text.charCodeAt(at);
    if (code >= 0x30 && code <= 0x7e) return { state: 'finished', end: at + 1 };
    if (code < 0x20 || code > 0x2f) return { state: 'broken', end: at };
  }
  return { state: 'open' };
}

function is_dropped_control(code: number): boolean {
  return (code < 0x20 && code !== 0x09 && code !== 0x08) || code === 0x7f || (code >= 0x80 && code <= 0x9f);
}

/** A board's decoded text, piece by piece, as the terminal may show it. */
export class BoardText {
  // An escape sequence not finished at the end of the last piece.
  private m_pending = '';
  private m_after_cr = false;

  push(piece: string): string {
    const text = this.m_pending + piece;
    this.m_pending = '';
    let out = '';
    let at = 0;
    while (at < text.length) {
      const character = text[at];
      if (character === ESC) {
        const head = text.slice(at, at + k_longest_sequence);
        const scan = scan_sequence(head);
        if (scan.state === 'open' && head.length < k_longest_sequence) {
          this.m_pending = head;
          break;
        }
        // A broken sequence is dropped up to where it broke, and what broke it is read again.
        const end = scan.state === 'open' ? head.length : scan.end;
        if (scan.state === 'finished') out += allowed(head.slice(0, end));
        at += end;
        this.m_after_cr = false;
        continue;
      }
      if (character === '\n' || character === '\r') {
        if (!(character === '\n' && this.m_after_cr)) out += '\n';
        this.m_after_cr = character === '\r';
        at += 1;
        continue;
      }
      this.m_after_cr = false;
      if (!is_dropped_control(text.charCodeAt(at))) out += character;
      at += 1;
    }
    return out;
  }

  clear(): void {
    this.m_pending = '';
    this.m_after_cr = false;
  }
}
