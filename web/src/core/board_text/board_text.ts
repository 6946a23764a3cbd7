// A board text ("arduino:avr:uno:cpu=atmega328p") decoded once into its parts. The rest of the page reads
// the parts and never cuts a board text itself, so every place agrees on what a board is.

/** One board option as written, key and value trimmed. */
export interface BoardTextOption {
  readonly key: string;
  readonly value: string;
}

export interface BoardText {
  readonly package: string;
  readonly architecture: string;
  readonly board: string;
  /** In the order written; keys are unique ignoring ASCII case. */
  readonly options: readonly BoardTextOption[];
}

// The Unicode White_Space set (JavaScript's \s also holds U+FEFF and misses U+0085).
const k_space = '\\u0009-\\u000d\\u0020\\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const k_trim = new RegExp(`^[${k_space}]+|[${k_space}]+$`, 'g');
const k_token = new RegExp(`^[^${k_space},:=]+$`);

const trim = (text: string) => text.replace(k_trim, '');
const token = (text: string): string | null => {
  const trimmed = trim(text);
  return k_token.test(trimmed) ? trimmed : null;
};

function parse_options(section: string): BoardTextOption[] | null {
  if (trim(section) === '') return null;
  const options: BoardTextOption[] = [];
  const seen = new Set<string>();
  for (const item of section.split(',')) {
    const halves = item.split('=');
    if (halves.length !== 2) return null;
    const key = token(halves[0]);
    const value = token(halves[1]);
    if (key === null || value === null || seen.has(key.toLowerCase())) return null;
    seen.add(key.toLowerCase());
    options.push({ key, value });
  }
  return options;
}

/**
 * The parts of a board text, or null when it is none: three or four ':'-separated parts, the first
 * three non-empty tokens (no blank, ',', ':' or '='), the fourth a ','-separated list of key=value.
 * Blanks around the text, a token, a key or a value are dropped.
 */
export function parse_board_text(text: string | null | undefined): BoardText | null {
  if (typeof text !== 'string') return null;
  const pieces = trim(text).split(':');
  if (pieces.length !== 3 && pieces.length !== 4) return null;
  const [pkg, architecture, board] = pieces.slice(0, 3).map(token);
  if (pkg === null || architecture === null || board === null) return null;
  const options = pieces.length === 4 ? parse_options(pieces[3]) : [];
  return options === null ? null : { package: pkg, architecture, board, options };
}

/** The board with these options, in the order given (none: the base alone). */
export function with_board_options(board: BoardText, options: readonly BoardTextOption[]): BoardText {
  return { ...board, options };
}

/**
 * The board with these options in the order given, or null when one is no token or a key repeats
 * ignoring ASCII case: what the text of that board would parse to.
 */
export function board_with_options(board: BoardText, options: readonly BoardTextOption[]): BoardText | null {
  const keys = new Set(options.map(({ key }) => key.toLowerCase()));
  const tokens = options.every(({ key, value }) => token(key) === key && token(value) === value);
  return tokens && keys.size === options.length ? with_board_options(board, options) : null;
}

/** "package:architecture". */
export function board_platform(board: BoardText): string {
  return `${board.package}:${board.architecture}`;
}

/** "package:architecture:board", the options left out. */
export function board_base(board: BoardText): string {
  return `${board_platform(board)}:${board.board}`;
}

/** The options as written: "key=value" joined by ','; empty without options. */
export function board_options_text(board: BoardText): string {
  return board.options.map(({ key, value }) => `${key}=${value}`).join(',');
}

/** The board text, options in their order. */
export function format_board_text(board: BoardText): string {
  return board.options.length === 0 ? board_base(board) : `${board_base(board)}:${board_options_text(board)}`;
}

/** The text a request or a saved file carries; empty for no board. */
export function text_of_board(board: BoardText | null): string {
  return board === null ? '' : format_board_text(board);
}

/** The value of an option, its key matched ignoring ASCII case. */
export function board_option(board: BoardText, key: string): string | undefined {
  const wanted = key.toLowerCase();
  return board.options.find((option) => option.key.toLowerCase() === wanted)?.value;
}

const by_key = (a: BoardTextOption, b: BoardTextOption) => {
  const [x, y] = [a.key.toLowerCase(), b.key.toLowerCase()];
  return x < y ? -1 : x > y ? 1 : 0;
};

/** The text the core keys the board by: options ordered by their lower-cased key. */
export function canonical_board_text(board: BoardText): string {
  return format_board_text(with_board_options(board, [...board.options].sort(by_key)));
}

/** The same board with the same options, whatever their order. */
export function same_board(a: BoardText, b: BoardText): boolean {
  return canonical_board_text(a) === canonical_board_text(b);
}

/** The same package, architecture and board, whatever the options. */
export function same_board_ignoring_options(a: BoardText, b: BoardText): boolean {
  return board_base(a) === board_base(b);
}

// For callers that hold a board text from a peer or a stored document: no board reads as empty.

/** "package:architecture:board" of a board text, or '' when the text is no board. */
export function base_of_board_text(text: string | null | undefined): string {
  const board = parse_board_text(text);
  return board === null ? '' : board_base(board);
}

/** "package:architecture" of a board text, or '' when the text is no board. */
export function platform_of_board_text(text: string | null | undefined): string {
  const board = parse_board_text(text);
  return board === null ? '' : board_platform(board);
}

/** Both texts are boards with the same package, architecture and board; no board matches none. */
export function same_base_board_text(a: string | null | undefined, b: string | null | undefined): boolean {
  const [x, y] = [parse_board_text(a), parse_board_text(b)];
  return x !== null && y !== null && same_board_ignoring_options(x, y);
}
