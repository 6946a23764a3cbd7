// Reading the core's build log: plain lines without terminal colours, and the target it names.
import { t, type TextVars } from '../../i18n/i18n';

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

/** A library a build used, as the Arduino CLI's usage table names it. */
export interface UsedLibrary {
  readonly name: string;
  readonly version: string | null;
}

/**
 * The libraries of the last usage table in the log: the "Used library Version Path" rows right before
 * its "Used platform" table (the CLI leaves the library table out when none was used). Null when the
 * log has no usage table, as after a build reused from the cache.
 */
export function used_libraries(log: string): UsedLibrary[] | null {
  const lines = log_lines(log);
  let platform = lines.length - 1;
  while (platform >= 0 && !lines[platform].startsWith('Used platform')) platform -= 1;
  if (platform < 0) return null;
  let end = platform;
  while (end > 0 && lines[end - 1].trim() === '') end -= 1;
  let header = end - 1;
  while (header >= 0 && lines[header].trim() !== '' && !lines[header].startsWith('Used library')) header -= 1;
  if (header < 0 || !lines[header].startsWith('Used library')) return [];
  // Columns are padded to their widest cell in characters; the header shows where each begins.
  const versionAt = lines[header].indexOf('Version');
  const pathAt = lines[header].indexOf('Path', versionAt);
  if (versionAt < 0 || pathAt < 0) return [];
  return lines.slice(header + 1, end).map((row) => {
    const cells = Array.from(row);
    const version = cells.slice(versionAt, pathAt).join('').trim();
    return Object.freeze({ name: cells.slice(0, versionAt).join('').trim(), version: version === '' ? null : version });
  });
}

/** The line a report adds once when the project changed while it was building. */
export const k_stale_run_line =
  '[信息] 编译期间工程已编辑；本次日志与产物保留，但不会覆盖当前工程的体检、资源或错误定位证据。';

/** A text of the dictionaries in English or Chinese by the language flag. */
export function bilingual(english: boolean, key: string, vars?: TextVars): string {
  return t(key, vars, english ? 'en-US' : 'zh-CN');
}
