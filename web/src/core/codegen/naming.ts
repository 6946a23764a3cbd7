// Naming rules shared by every block family: how user text becomes a C
// identifier or literal in the generated sketch.

const k_identifier_limit = 48;
const k_unicode_name_prefix = 'zarnv_u_';

/**
 * Replaces every character outside A-Z, a-z, 0-9 and underscore with an
 * underscore, prefixes a leading digit with one, cuts to 48 characters and
 * yields "id" for an empty result.
 */
export function to_identifier(text: string): string {
  let result = Array.from(text ?? '', (ch) => (/^[A-Za-z0-9_]$/.test(ch) ? ch : '_')).join('');
  if (/^[0-9]/.test(result)) result = `_${result}`;
  result = result.slice(0, k_identifier_limit);
  return result === '' ? 'id' : result;
}

/**
 * A variable name for user text. Text with characters beyond 7-bit ASCII (or
 * text that already looks like such a name) becomes "zarnv_u_" plus its code
 * points in hex, so distinct names never collapse into the same identifier.
 */
export function to_variable_name(text: string): string {
  const source = text ?? '';
  if (/[^\x00-\x7f]/.test(source) || source.startsWith(k_unicode_name_prefix)) {
    const points = Array.from(source, (ch) => (ch.codePointAt(0) ?? 0).toString(16));
    return k_unicode_name_prefix + points.join('_');
  }
  const identifier = to_identifier(source === '' ? 'variable' : source);
  return identifier === 'id' ? 'variable' : identifier;
}

/** A C character literal for user text; escapes and the empty text mean a newline. */
export function char_literal(text: string): string {
  const trimmed = (text ?? '').trim();
  if (trimmed === '' || trimmed === '\\n') return "'\\n'";
  if (trimmed === '\\r') return "'\\r'";
  if (trimmed === '\\t') return "'\\t'";
  const first = Array.from(trimmed)[0];
  if (first === '\\') return "'\\\\'";
  if (first === "'") return "'\\''";
  return `'${first}'`;
}

/** Escapes backslashes and double quotes for use inside a C string literal. */
export function escape_c_string(text: string): string {
  return (text ?? '').replace(/\\/g, '\\\\').replace(/"/g, '\\"');
}
