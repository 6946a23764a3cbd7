// How a failed command or operation reads to the user.

/** An error's message, or the rejection value itself as text (commands reject with plain strings). */
export function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
