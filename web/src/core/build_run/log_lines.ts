// How the build log panel colours each line: the first matching rule wins.
export type LogLineTone = 'faint' | 'success' | 'error' | 'warning' | 'size' | 'timing' | 'diag' | 'artifact' | 'libraries' | 'libraries-none' | 'info' | 'plain';

const k_artifact_words = ['artifact', '.hex', '.bin', '.elf', '.eep'];
const k_library_words = ['using libraries', 'installed library paths', 'resolved custom libraries'];
// The program-space and RAM lines of a build: a view keeps them apart to bring them into sight.
const k_size_line = /^\s*(?:Sketch uses|Global variables use) /;

export function log_line_tone(line: string, successTagged = false): LogLineTone {
  if (line.trim() === '') return 'faint';
  if (successTagged) return 'success';
  const lower = line.toLowerCase();
  if (lower.includes('[error]') || lower.includes(' error:') || lower.includes('fatal') || lower.includes('failed')) return 'error';
  if (lower.includes('[warn]') || lower.includes('warning')) return 'warning';
  if (k_size_line.test(line)) return 'size';
  if (line.includes('[Timing]')) return 'timing';
  if (line.includes('[DIAG]')) return 'diag';
  if (line.includes('[INFO]')) {
    if (k_artifact_words.some((word) => lower.includes(word))) return 'artifact';
    if (k_library_words.some((word) => lower.includes(word))) return line.includes('(none)') ? 'libraries-none' : 'libraries';
    return 'info';
  }
  if (lower.startsWith('artifacts') || lower.startsWith('artifact:')) return 'artifact';
  return 'plain';
}

// The lines the core writes for its own diagnosis of a build (timings, cache and route decisions): the
// log keeps them, and a view folds them away from the lines a user reads.
const k_diagnostic_line = /^\[(?:Timing DIAG|Timing|DIAG|ZARN_DIAG)\] |^\[INFO\] (?:Zarn Forge |Build Engine: )/;

/** A stretch of the log's lines: the core's diagnostics, or the rest. */
export interface LogSection {
  diagnostic: boolean;
  /** The index of its first line in the log. */
  first: number;
  text: string;
}

/** The log cut into stretches of diagnostic and other lines; a blank line stays with the stretch before it. */
export function log_sections(text: string): LogSection[] {
  const sections: LogSection[] = [];
  const lines = text.split('\n');
  if (lines.at(-1) === '') lines.pop();
  lines.forEach((line, index) => {
    const last = sections.at(-1);
    const diagnostic = line.trim() === '' && last ? last.diagnostic : k_diagnostic_line.test(line);
    if (last && last.diagnostic === diagnostic) last.text += `${line}\n`;
    else sections.push({ diagnostic, first: index, text: `${line}\n` });
  });
  return sections;
}

export interface ToneRun {
  tone: LogLineTone;
  text: string;
  /** Set on a red line of its own that a block wrote: the view offers to select that block. */
  blockId?: string;
}

/**
 * The log as runs of consecutive lines of one tone, so that a view draws few elements. Only red lines are
 * asked for their block, so a long log of other lines costs no mapping.
 */
export function tone_runs(text: string, tag_of: (line: number) => unknown, block_of: (line: string) => string | null = () => null): ToneRun[] {
  const runs: ToneRun[] = [];
  const lines = text.split('\n');
  if (lines.at(-1) === '') lines.pop();
  lines.forEach((line, index) => {
    const tone = log_line_tone(line, tag_of(index) !== undefined);
    const blockId = tone === 'error' ? block_of(line) : null;
    const last = runs.at(-1);
    if (blockId !== null) runs.push({ tone, text: `${line}\n`, blockId });
    else if (last && last.tone === tone && last.blockId === undefined) last.text += `${line}\n`;
    else runs.push({ tone, text: `${line}\n` });
  });
  return runs;
}
