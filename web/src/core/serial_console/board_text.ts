// What of a board's text reaches the terminal: the board may style its text and move within its line,
// nothing more. Anything that would reach past the line (clearing the screen, moving the cursor up,
// switching character sets, concealing text, titles and other strings) is dropped, so that no output
// can take the terminal over; CR, LF and CR LF each end one line, and the styling ends with the line.

// A sequence left unfinished for this long is no sequence: its text is dropped and reading goes on.
const k_longest_sequence = 256;

const ESC = '\x1b';
// Movements within the line: forward, back, to a column, erasing in the line.
const k_line_moves = new Set(['C', 'D', 'G', 'K']);
// Strings that run to a string terminator: device control, operating system command, SOS, PM, APC.
const k_string_starts = new Set([']', 'P', 'X', '^', '_']);

// The terminal reads at most this many parameters of a sequence and ignores the rest.
const k_terminal_parameters = 32;

/** A parameter as the terminal reads it: its value (none given is 0) and whether sub-parameters follow. */
function parameter_value(group: string): number {
  // A terminal parameter with its ':' sub-parameters, not a board text.
  // eslint-disable-next-line no-restricted-syntax
  const digits = group.split(':')[0];
  return digits === '' ? 0 : Number(digits);
}

/**
 * How many parameters after a colour's own at `at` the terminal takes as its arguments: in the
 * semicolon form 2 for a palette colour (5;n), 4 for a direct one (2;r;g;b), up to 5 while the form is
 * unknown; a parameter with sub-parameters ends them, taken with them; none in the colon form.
 */
function colour_reach(groups: string[], at: number): number {
  if (groups[at].includes(':')) return 0;
  // What the terminal collects: colour, form, colour space, three values.
  const collected = [0, 0, -1, 0, 0, 0];
  let space = 0;
  let advance = 0;
  do {
    const group = groups[at + advance];
    collected[advance + space] = parameter_value(group);
    if (advance > 0 && group.includes(':')) break;
    const form = collected[1];
    if ((form === 5 && advance + space >= 2) || (form === 2 && advance + space >= 5)) break;
    if (form) space = 1;
  } while (++advance + at < groups.length && advance + space < collected.length);
  return advance;
}

/**
 * The parameters of a styling sequence without concealment (8, in either form), read as the terminal
 * reads them: parameters split by semicolons, sub-parameters by colons, colour arguments taken with
 * their colour. None when nothing is left.
 */
function without_conceal(parameters: string): string | null {
  const groups = parameters.split(';').slice(0, k_terminal_parameters);
  const kept: string[] = [];
  for (let at = 0; at < groups.length; at += 1) {
    const value = parameter_value(groups[at]);
    if (value === 38 || value === 48 || value === 58) {
      const reach = colour_reach(groups, at);
      kept.push(...groups.slice(at, at + reach + 1));
      at += reach;
    } else if (value !== 8) {
      kept.push(groups[at]);
    }
  }
  return kept.length === 0 ? null : kept.join(';');
}

/** Ends whatever styling the board set: its lines and the console's own start plain. */
export const k_style_reset = `${ESC}[0m`;

// The styling the sequence sets, as the terminal may have it: '' when it is dropped.
function styling(body: string): string {
  if (body === '') return `${ESC}[m`;
  const kept = without_conceal(body);
  return kept === null ? '' : `${ESC}[${kept}m`;
}

/** The sequence as the terminal may have it, or '' when it is dropped. */
function allowed(sequence: string): string {
  if (sequence[1] !== '[') return '';
  const body = sequence.slice(2, -1);
  const final = sequence[sequence.length - 1];
  if (final === 'm' && /^[\d;:]*$/.test(body)) return styling(body);
  return k_line_moves.has(final) && /^\d*$/.test(body) ? sequence : '';
}

function is_reset(sequence: string): boolean {
  return sequence === `${ESC}[m` || sequence === k_style_reset;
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
  // The board's styling is set: the end of its line resets it.
  private m_styled = false;

  /** The reset of the styling the board left set, once; '' when none is. */
  end_style(): string {
    const reset = this.m_styled ? k_style_reset : '';
    this.m_styled = false;
    return reset;
  }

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
        if (scan.state === 'finished') {
          const kept = allowed(head.slice(0, end));
          if (kept.endsWith('m')) this.m_styled = !is_reset(kept);
          out += kept;
        }
        at += end;
        this.m_after_cr = false;
        continue;
      }
      if (character === '\n' || character === '\r') {
        if (!(character === '\n' && this.m_after_cr)) out += `${this.end_style()}\n`;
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
    this.m_styled = false;
  }
}
