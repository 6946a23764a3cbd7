// The software update dialog's state machine, its progress text and the automatic reminder.

export type UpdateState = 'idle' | 'checking' | 'latest' | 'available' | 'error' | 'downloading' | 'verifying' | 'ready' | 'installing';

export interface UpdateInfo {
  version: string;
  notes: string;
  size: number;
}

export interface UpdateProgress {
  downloaded: number;
  total: number;
  stage: 'downloading' | 'verifying';
}

export function read_update_info(value: unknown): UpdateInfo | null {
  if (typeof value !== 'object' || value === null) return null;
  const { version, notes, size } = value as Record<string, unknown>;
  if (typeof version !== 'string') return null;
  return { version, notes: typeof notes === 'string' ? notes : '', size: typeof size === 'number' ? size : 0 };
}

export function read_update_progress(value: unknown): UpdateProgress | null {
  if (typeof value !== 'object' || value === null) return null;
  const { downloaded, total, stage } = value as Record<string, unknown>;
  if (stage !== 'downloading' && stage !== 'verifying') return null;
  return { downloaded: typeof downloaded === 'number' ? downloaded : 0, total: typeof total === 'number' ? total : 0, stage };
}

/** A check or download is running: further requests are ignored. */
export function update_busy(state: UpdateState): boolean {
  return state === 'checking' || state === 'downloading' || state === 'verifying' || state === 'installing';
}

/** The dialog cannot be closed and "later" is hidden while these run. */
export function update_transferring(state: UpdateState): boolean {
  return state === 'downloading' || state === 'verifying' || state === 'installing';
}

/** "downloaded MB / total MB MB" with one decimal (1 MB = 1,048,576 bytes). */
export function progress_text(progress: { downloaded: number; total: number }): string {
  const mb = (bytes: number) => (bytes / 1_048_576).toFixed(1);
  return `${mb(progress.downloaded)} / ${mb(progress.total)} MB`;
}

export const k_reminder_interval_ms = 6 * 60 * 60 * 1000;

/** The next reminder time, shared by the whole page: re-entering the home screen within 6 hours checks nothing. */
let next_reminder_at = 0;

/** Whether the automatic check is due now; when it is, the next one is 6 hours later. */
export function take_reminder(now: number, suppressed: boolean): boolean {
  if (suppressed || now < next_reminder_at) return false;
  next_reminder_at = now + k_reminder_interval_ms;
  return true;
}
