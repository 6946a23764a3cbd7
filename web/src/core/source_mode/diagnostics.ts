// Compiler messages about the sketch, read from a build log, as places the source editor can mark.

export type Severity = 'error' | 'warning';

export interface Diagnostic {
  line: number;
  column: number;
  severity: Severity;
  message: string;
}

const k_sketch_message = /(?:^|[\\/])sketch\.ino:(\d+):(\d+):\s*(?:fatal )?(error|warning):\s*(.+)$/;
const k_max_diagnostics = 80;

/** The sketch's errors and warnings in log order: inside the code, without repeats, at most 80. */
export function sketch_diagnostics(log: string, code: string): Diagnostic[] {
  const line_count = code.split('\n').length;
  const seen = new Set<string>();
  const result: Diagnostic[] = [];
  for (const text of log.split(/\r?\n/)) {
    const match = k_sketch_message.exec(text);
    if (!match) continue;
    const line = Number(match[1]);
    const column = Number(match[2]);
    if (line < 1 || line > line_count || column < 1) continue;
    const key = `${line}:${column}:${match[4]}`;
    if (seen.has(key)) continue;
    seen.add(key);
    result.push({ line, column, severity: match[3] as Severity, message: match[4] });
    if (result.length === k_max_diagnostics) break;
  }
  return result;
}
