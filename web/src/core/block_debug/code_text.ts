// The generated sketch as the debug tools read it: comments, string and character literals (raw
// strings included) and, on request, preprocessor lines replaced by blanks. Every other character keeps
// its place and every line break stays, so positions in the blanked text are positions in the code.

const blank = (text: string): string => text.replace(/[^\n]/g, ' ');

/** Length of the literal or comment starting at `at`, or 0 when none starts there. */
function opaqueLength(code: string, at: number): number {
  const c = code[at];
  const next = code[at + 1];
  if (c === '/' && next === '/') {
    const end = code.indexOf('\n', at);
    return (end < 0 ? code.length : end) - at;
  }
  if (c === '/' && next === '*') {
    const end = code.indexOf('*/', at + 2);
    return (end < 0 ? code.length : end + 2) - at;
  }
  const raw = /^(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(/.exec(code.slice(at, at + 24));
  if (raw && !/[\w]/.test(code[at - 1] ?? '')) {
    const close = `)${raw[1]}"`;
    const end = code.indexOf(close, at + raw[0].length);
    return (end < 0 ? code.length : end + close.length) - at;
  }
  if (c === '"' || (c === "'" && !/[0-9A-Fa-f]/.test(code[at - 1] ?? ''))) {
    let i = at + 1;
    while (i < code.length && code[i] !== c && code[i] !== '\n') i += code[i] === '\\' ? 2 : 1;
    return Math.min(i + 1, code.length) - at;
  }
  return 0;
}

/** The code with comments and literals (and preprocessor lines when asked) blanked. */
export function blank_code(code: string, options: { preprocessor?: boolean } = {}): string {
  let out = '';
  let i = 0;
  let lineStart = true;
  while (i < code.length) {
    const c = code[i];
    if (options.preprocessor && lineStart && c === '#') {
      let end = i;
      // A preprocessor line goes on past a backslash at its end.
      while (end < code.length && code[end] !== '\n') end += code[end] === '\\' && code[end + 1] === '\n' ? 2 : 1;
      out += blank(code.slice(i, end));
      i = end;
      continue;
    }
    const length = opaqueLength(code, i);
    if (length > 0) {
      out += blank(code.slice(i, i + length));
      i += length;
      continue;
    }
    if (c === '\n') lineStart = true;
    else if (c !== ' ' && c !== '\t' && c !== '\r') lineStart = false;
    out += c;
    i += 1;
  }
  return out;
}
