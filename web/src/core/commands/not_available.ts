// The core answers a command whose feature is not built yet with one fixed rejection; screens that can
// do without the command read it as "nothing there" instead of a failure.

/** The rejection of a command whose core side is not built yet. */
export function is_not_available(error: unknown, command: string): boolean {
  return error === `Command ${command} is not available yet`;
}

/**
 * Whether an error text says the command does not exist in the core that answered: this core's own
 * rejection, or a text naming the command with "not found", "not registered" or "unknown command".
 */
export function is_missing_command(error: string, command: string): boolean {
  if (is_not_available(error, command)) return true;
  const lower = error.toLowerCase();
  return lower.includes(command.toLowerCase()) && ['not found', 'not registered', 'unknown command'].some((word) => lower.includes(word));
}
