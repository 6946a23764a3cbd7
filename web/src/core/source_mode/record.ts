// The source record a block workspace keeps: which of blocks or handwritten source it edits and
// compiles, the handwritten sketch, and the generated code the sketch is based on.
import type { Translate } from '../../i18n/i18n';
import { error_text } from '../commands/error_text';
import { apply_choices, merge_three_way, k_source_limit_bytes, UnresolvedConflicts, utf8_size, type Choice } from '../source_merge/merge';

export type SourceMode = 'blocks' | 'source';

export interface SourceRecord {
  version: 1;
  mode: SourceMode;
  code: string;
  generatedBase: string;
  pendingGenerated?: string;
}

/** The key of the record inside the workspace's saved state. */
export const k_source_state_key = 'zarnSource';
/** The failure a source record's loading throws, which stops the load. */
export class InvalidSourceRecord extends Error {
  constructor() {
    super('the source record is invalid or of an unsupported version');
  }
}

/** Why a source record could not be loaded, merged or imported, in the interface language; other failures as they came. */
export function source_failure_text(error: unknown, t: Translate): string {
  if (error instanceof InvalidSourceRecord) return t('editor:record.invalidSourceRecord');
  if (error instanceof UnresolvedConflicts) return t('editor:merge.unresolvedConflicts');
  return error_text(error);
}

/** Whether text may be the content of a source document: no NUL and at most 1 MiB in UTF-8. */
export function is_storable_source(text: string): boolean {
  return !text.includes('\0') && text.length <= k_source_limit_bytes && utf8_size(text) <= k_source_limit_bytes;
}

function storable(value: unknown): value is string {
  return typeof value === 'string' && is_storable_source(value);
}

/** The record with exactly its own fields; throws the load-stopping message when it is not valid. */
export function validate_source_record(value: unknown): SourceRecord {
  const record = value as Partial<Record<keyof SourceRecord, unknown>> | null;
  if (
    typeof record !== 'object' ||
    record === null ||
    Array.isArray(record) ||
    record.version !== 1 ||
    (record.mode !== 'blocks' && record.mode !== 'source') ||
    !storable(record.code) ||
    !storable(record.generatedBase) ||
    (record.pendingGenerated !== undefined && !storable(record.pendingGenerated))
  ) {
    throw new InvalidSourceRecord();
  }
  const result: SourceRecord = { version: 1, mode: record.mode, code: record.code, generatedBase: record.generatedBase };
  if (record.pendingGenerated !== undefined) result.pendingGenerated = record.pendingGenerated;
  return result;
}

export function same_record(a: SourceRecord | null, b: SourceRecord | null): boolean {
  if (a === null || b === null) return a === b;
  return a.mode === b.mode && a.code === b.code && a.generatedBase === b.generatedBase && a.pendingGenerated === b.pendingGenerated;
}

/** The record after the blocks generated `generated`; the same object when nothing changes. */
export function sync_after_generation(record: SourceRecord | null, generated: string): SourceRecord {
  if (record === null) return { version: 1, mode: 'blocks', code: generated, generatedBase: generated };
  const settled = { version: 1 as const, mode: record.mode, code: record.code, generatedBase: record.generatedBase };
  if (record.generatedBase === generated) return record.pendingGenerated === undefined ? record : settled;
  if (record.pendingGenerated === generated) return record;
  const merged = merge_three_way(record.generatedBase, record.code, generated);
  const next: SourceRecord = merged.parts.some((part) => 'conflict' in part)
    ? { ...settled, pendingGenerated: generated }
    : { ...settled, code: apply_choices(merged, new Map()), generatedBase: generated };
  return same_record(next, record) ? record : next;
}

/** The record with its pending generation merged in, conflicts settled by the choices. */
export function resolve_pending(record: SourceRecord, choices: ReadonlyMap<number, Choice>): SourceRecord {
  if (record.pendingGenerated === undefined) return record;
  const merged = merge_three_way(record.generatedBase, record.code, record.pendingGenerated);
  const code = apply_choices(merged, choices);
  return validate_source_record({ version: 1, mode: record.mode, code, generatedBase: record.pendingGenerated });
}

/** What compiling or saving uses: the record's code in source mode, else the generated code. */
export function code_to_build(record: SourceRecord | null, generated: string): string {
  return record?.mode === 'source' ? record.code : generated;
}

export type SyncState = 'read-only' | 'pending' | 'synced' | 'custom';

export function sync_state(record: SourceRecord, read_only: boolean): SyncState {
  if (read_only) return 'read-only';
  if (record.pendingGenerated !== undefined) return 'pending';
  return record.code === record.generatedBase ? 'synced' : 'custom';
}
