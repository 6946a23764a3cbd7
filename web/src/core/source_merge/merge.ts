// Three-way merge of handwritten source (manual) and newly generated code (generated) over the
// generated code both started from (base). Disjoint changes merge; overlapping ones become conflicts.
import { apply_edits, k_merge_budget_cells, text_diff, type Edit } from './diff';

export const k_source_limit_bytes = 1_048_576;
const k_context_chars = 200;

export interface Conflict {
  id: number;
  /** 1-based line in base where the conflict starts. */
  line: number;
  base: string;
  manual: string;
  generated: string;
  /** Base text before the conflict on its line (at most 200 characters). */
  before: string;
  /** Base text after the conflict on its line (at most 200 characters). */
  after: string;
}

export type MergePart = { text: string } | { conflict: Conflict };

export interface MergeResult {
  parts: MergePart[];
  wholeFile: boolean;
}

export type Choice = 'manual' | 'generated';

const encoder = new TextEncoder();

export function utf8_size(text: string): number {
  return encoder.encode(text).length;
}

interface SidedEdit extends Edit {
  side: Choice;
}

function overlaps(a: Edit, b: Edit): boolean {
  if (a.start === a.end || b.start === b.end) return a.start <= b.end && b.start <= a.end;
  return a.start < b.end && b.start < a.end;
}

function line_of(text: string, offset: number): number {
  let line = 1;
  for (let at = text.indexOf('\n'); at !== -1 && at < offset; at = text.indexOf('\n', at + 1)) line += 1;
  return line;
}

function context_before(text: string, offset: number): string {
  const line_start = text.lastIndexOf('\n', offset - 1) + 1;
  return text.slice(Math.max(line_start, offset - k_context_chars), offset);
}

function context_after(text: string, offset: number): string {
  const newline = text.indexOf('\n', offset);
  const line_end = newline === -1 ? text.length : newline;
  return text.slice(offset, Math.min(line_end, offset + k_context_chars));
}

function whole_file(base: string, manual: string, generated: string): MergeResult {
  return { parts: [{ conflict: { id: 0, line: 1, base, manual, generated, before: '', after: '' } }], wholeFile: true };
}

export function merge_three_way(base: string, manual: string, generated: string): MergeResult {
  if (manual === base || manual === generated) return { parts: [{ text: generated }], wholeFile: false };
  if (generated === base) return { parts: [{ text: manual }], wholeFile: false };
  const budget = { cells: k_merge_budget_cells };
  const edits: SidedEdit[] = [
    ...text_diff(base, manual, budget).map((edit) => ({ ...edit, side: 'manual' as const })),
    ...text_diff(base, generated, budget).map((edit) => ({ ...edit, side: 'generated' as const })),
  ].sort((a, b) => a.start - b.start || a.end - b.end);

  const parts: MergePart[] = [];
  let at = 0;
  let next_id = 0;
  for (let index = 0; index < edits.length; ) {
    const group = [edits[index]];
    index += 1;
    while (index < edits.length && group.some((member) => overlaps(member, edits[index]))) {
      group.push(edits[index]);
      index += 1;
    }
    const start = group[0].start;
    const end = Math.max(...group.map((edit) => edit.end));
    if (start > at) parts.push({ text: base.slice(at, start) });
    at = end;
    const manual_edits = group.filter((edit) => edit.side === 'manual');
    const generated_edits = group.filter((edit) => edit.side === 'generated');
    const manual_version = apply_edits(base, manual_edits, start, end);
    const generated_version = apply_edits(base, generated_edits, start, end);
    if (manual_edits.length === 0) parts.push({ text: generated_version });
    else if (generated_edits.length === 0 || manual_version === generated_version) parts.push({ text: manual_version });
    else {
      parts.push({
        conflict: {
          id: next_id++,
          line: line_of(base, start),
          base: base.slice(start, end),
          manual: manual_version,
          generated: generated_version,
          before: context_before(base, start),
          after: context_after(base, end),
        },
      });
    }
  }
  if (at < base.length) parts.push({ text: base.slice(at) });

  const size = parts.reduce(
    (sum, part) => sum + ('text' in part ? utf8_size(part.text) : Math.max(utf8_size(part.conflict.manual), utf8_size(part.conflict.generated))),
    0,
  );
  if (size > k_source_limit_bytes) return whole_file(base, manual, generated);
  return { parts, wholeFile: false };
}

export function conflicts_of(result: MergeResult): Conflict[] {
  return result.parts.flatMap((part) => ('conflict' in part ? [part.conflict] : []));
}

/** What applying choices throws while a conflict is left. */
export class UnresolvedConflicts extends Error {
  constructor() {
    super('a source sync conflict is left unresolved');
  }
}

/** The merged text with each conflict replaced by its chosen version. */
export function apply_choices(result: MergeResult, choices: ReadonlyMap<number, Choice>): string {
  return result.parts
    .map((part) => {
      if ('text' in part) return part.text;
      const choice = choices.get(part.conflict.id);
      if (!choice) throw new UnresolvedConflicts();
      return part.conflict[choice];
    })
    .join('');
}
