// Project opens the core hands over (files named on the command line) and the errors of an open.

export interface PendingProjectOpen {
  requestId: string;
  path: string;
  source: string;
}

/** The entries of a `drain_pending_project_opens` answer; malformed ones are dropped. */
export function read_pending_opens(value: unknown): PendingProjectOpen[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry): PendingProjectOpen[] => {
    if (typeof entry !== 'object' || entry === null) return [];
    const { requestId, path, source } = entry as Record<string, unknown>;
    if (typeof requestId !== 'string' || requestId === '' || typeof path !== 'string') return [];
    return [{ requestId, path, source: typeof source === 'string' ? source : '' }];
  });
}

/** The text to show for a failed open: an error record's or error's message, else the value as text. */
export function open_error_message(error: unknown): string {
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}
