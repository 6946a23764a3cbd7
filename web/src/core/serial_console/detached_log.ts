// The detached console's build log: the "build-log" texts as lines (the newest 2000 kept), their colour,
// and the 300 lines kept across restarts of the window.

export const k_detached_log_key = 'zarn_console_compile_log';
export const k_kept_log_lines = 2000;
export const k_shown_log_lines = 300;

export type DetachedLogTone = 'error' | 'warning' | 'libraries' | 'timing' | 'plain';

// ANSI colour and cursor sequences.
const k_ansi = /\x1b\[[0-9;?]*[ -/]*[@-~]/g;

/** Lines of `incoming` appended to `lines`, the newest `k_kept_log_lines` kept; `partial` holds an unfinished line. */
export function append_log(lines: string[], partial: { text: string }, incoming: string): string[] {
  const pieces = (partial.text + incoming.replace(k_ansi, '')).split(/\r?\n/);
  partial.text = pieces.pop() ?? '';
  const next = lines.concat(pieces);
  return next.length > k_kept_log_lines ? next.slice(next.length - k_kept_log_lines) : next;
}

const k_block_start = /^(Using|Used)\s+(librar|platform|board|core)/i;

/** Colours by line: errors and failures, warnings, the Using/Used blocks of libraries, platform, board and core, timings. */
export function detached_log_tones(lines: readonly string[]): DetachedLogTone[] {
  let in_block = false;
  return lines.map((line) => {
    const lower = line.toLowerCase();
    if (k_block_start.test(line.trim())) in_block = true;
    else if (!/^\s/.test(line)) in_block = false;
    if (lower.includes('error') || lower.includes('failed') || lower.includes('fatal')) return 'error';
    if (lower.includes('warning')) return 'warning';
    if (in_block) return 'libraries';
    if (line.includes('[Timing]')) return 'timing';
    return 'plain';
  });
}

/** The stored lines, or none when the stored value is not a list of texts. */
export function read_stored_log(stored: string | null): string[] {
  try {
    const value: unknown = JSON.parse(stored ?? '[]');
    return Array.isArray(value) && value.every((line) => typeof line === 'string') ? value.slice(-k_shown_log_lines) : [];
  } catch {
    return [];
  }
}
