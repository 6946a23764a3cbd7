// How a failed command or operation reads to the user.

/** An error's message, or the rejection value itself as text (commands reject with plain strings). */
export function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The file manager commands answer in Chinese around their reason; the English interface says it in English.
const k_english_open_failures: [RegExp, string][] = [
  [/^无法打开资源管理器：/, 'Cannot open the file manager: '],
  [/^路径不存在：/, 'The path does not exist: '],
];

/** Why a folder could not be shown, in the interface language. */
export function open_failure_text(error: unknown, english: boolean): string {
  const text = error_text(error);
  if (!english) return text;
  const found = k_english_open_failures.find(([chinese]) => chinese.test(text));
  return found ? text.replace(found[0], found[1]) : text;
}
