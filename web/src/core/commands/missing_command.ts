// Whether a core that answered lacks a command: some screens can do without one a core does not have.

/** Whether an error text names the command with "not found", "not registered" or "unknown command". */
export function is_missing_command(error: string, command: string): boolean {
  const lower = error.toLowerCase();
  return lower.includes(command.toLowerCase()) && ['not found', 'not registered', 'unknown command'].some((word) => lower.includes(word));
}
