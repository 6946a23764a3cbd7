// The local import queue of the library manager: one item per picked file, processed in order, each
// ending as success, failed or skipped; a failed item never stops the queue.
import type { Translate } from '../../i18n/i18n';
import { summarize_error } from './error_summary';

export type ImportKind = 'block-package' | 'arduino-zip';
export type ImportStatus = 'pending' | 'running' | 'success' | 'failed' | 'skipped';

export interface ImportItem {
  id: string;
  kind: ImportKind;
  path: string;
  label: string;
  status: ImportStatus;
  summary: string;
  details: string[];
  rawError: string;
}

function with_slashes(path: string): string {
  return path.replace(/\\/g, '/');
}

/** The picked paths once each: compared case-insensitively with "/" separators. */
export function unique_paths(paths: string[]): string[] {
  const seen = new Set<string>();
  return paths.filter((path) => {
    const key = with_slashes(path).toLowerCase();
    if (path.trim() === '' || seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function queue_items(kind: ImportKind, paths: string[], unnamed: string): ImportItem[] {
  return unique_paths(paths).map((path, index) => {
    const normal = with_slashes(path);
    return {
      id: `${kind}:${index}:${normal}`,
      kind,
      path,
      label: normal.split('/').filter((part) => part !== '').pop() ?? unnamed,
      status: 'pending',
      summary: '',
      details: [],
      rawError: '',
    };
  });
}

/**
 * The queue with one run's items after the items of earlier runs, which stay until cleared; a file
 * picked again shows only its newest result.
 */
export function with_run(previous: ImportItem[], run: ImportItem[]): ImportItem[] {
  const ids = new Set(run.map((item) => item.id));
  return [...previous.filter((item) => !ids.has(item.id)), ...run];
}

/** The item after its import ran: success with its text, or failed with the summarised reason. */
export function finished_item(item: ImportItem, outcome: { ok: true; summary: string } | { ok: false; error: unknown } | { skipped: true; summary: string }): ImportItem {
  if ('skipped' in outcome) return { ...item, status: 'skipped', summary: outcome.summary };
  if (outcome.ok) return { ...item, status: 'success', summary: outcome.summary };
  const { summary, details, raw } = summarize_error(outcome.error);
  return { ...item, status: 'failed', summary, details, rawError: raw };
}

/** An item for a file dialog that could not open. */
export function dialog_failure_item(kind: ImportKind, error: unknown, label: string): ImportItem {
  return finished_item({ id: `${kind}:dialog`, kind, path: '', label, status: 'pending', summary: '', details: [], rawError: '' }, { ok: false, error });
}

export interface QueueCounts {
  success: number;
  failed: number;
  skipped: number;
  total: number;
}

export function queue_counts(items: ImportItem[]): QueueCounts {
  return {
    success: items.filter((item) => item.status === 'success').length,
    failed: items.filter((item) => item.status === 'failed').length,
    skipped: items.filter((item) => item.status === 'skipped').length,
    total: items.length,
  };
}

/** The toast of a finished Arduino ZIP queue. */
export function arduino_import_toast(counts: QueueCounts, t: Translate): string {
  return counts.failed > 0
    ? t('libraries:importQueue.arduinoImportDoneSucceededFailed', { success: counts.success, failed: counts.failed })
    : t('libraries:importQueue.arduinoImportDoneSucceeded', { success: counts.success });
}

/** The toast of a finished block package queue. */
export function block_package_import_toast(counts: QueueCounts, t: Translate): string {
  return counts.failed > 0
    ? t('libraries:importQueue.importDoneSucceededFailedSkipped', { success: counts.success, failed: counts.failed, skipped: counts.skipped })
    : t('libraries:importQueue.importDoneSucceededSkipped', { success: counts.success, skipped: counts.skipped });
}
