// How a failed command or operation reads to the user.

/** An error's message, or the rejection value itself as text (commands reject with plain strings). */
export function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A core text's start and what it reads as in Chinese and in English. */
export type FailureWording = [RegExp, string, string];

/** A core's failure text with its known start said in the interface language; other texts stay as they are. */
export function failure_in_language(error: unknown, english: boolean, wordings: readonly FailureWording[]): string {
  const text = error_text(error);
  const found = wordings.find(([start]) => start.test(text));
  return found ? text.replace(found[0], english ? found[2] : found[1]) : text;
}

// The file manager commands answer in Chinese around their reason; the English interface says it in English.
const k_open_failures: FailureWording[] = [
  [/^无法打开资源管理器：/, '无法打开资源管理器：', 'Cannot open the file manager: '],
  [/^路径不存在：/, '路径不存在：', 'The path does not exist: '],
];

/** Why a folder could not be shown, in the interface language. */
export function open_failure_text(error: unknown, english: boolean): string {
  return failure_in_language(error, english, k_open_failures);
}
