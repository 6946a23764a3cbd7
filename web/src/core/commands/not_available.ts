// The core answers a command whose feature is not built yet with one fixed rejection; screens that can
// do without the command read it as "nothing there" instead of a failure.

/** The rejection of a command whose core side is not built yet. */
export function is_not_available(error: unknown, command: string): boolean {
  return error === `Command ${command} is not available yet`;
}
