// Reading the core's build log: plain lines without terminal colours, and the target it names.

const k_ansi = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

export function strip_ansi(text: string): string {
  return text.replace(k_ansi, '');
}

export function log_lines(text: string): string[] {
  return strip_ansi(text).split(/\r\n|\n|\r/);
}

const k_target_prefixes = ['[INFO] Target Board: ', '[信息] 目标 FQBN: '];

/** The FQBN of the last target line of the log, or "". */
export function log_target_fqbn(log: string): string {
  const lines = log_lines(log);
  for (let index = lines.length - 1; index >= 0; index -= 1) {
    const line = lines[index].trim();
    for (const prefix of k_target_prefixes) {
      if (line.startsWith(prefix)) {
        const fqbn = line.slice(prefix.length).trim();
        if (fqbn !== '') return fqbn;
      }
    }
  }
  return '';
}

/** The line a report adds once when the project changed while it was building. */
export const k_stale_run_line =
  '[信息] 编译期间工程已编辑；本次日志与产物保留，但不会覆盖当前工程的体检、资源或错误定位证据。';

/** Chinese or English by the language flag. */
export function bilingual(english: boolean, zh: string, en: string): string {
  return english ? en : zh;
}
