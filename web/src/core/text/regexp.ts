/** The text as a regular expression that matches it literally. */
export function escape_regexp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
