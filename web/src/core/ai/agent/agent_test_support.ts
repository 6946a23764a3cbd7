// Shared by the agent's tests: the message a refused call throws.

/** The message `action` throws, or '' when it returns. */
export function error_of(action: () => unknown): string {
  try {
    action();
  } catch (error) {
    return (error as Error).message;
  }
  return '';
}
