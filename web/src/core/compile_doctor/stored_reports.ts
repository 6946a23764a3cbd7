// The build reports the page keeps per project (the last successful build's environment and the
// resource baselines) move with a renamed project. The move is written down first and finished by
// the next page when a page goes away on the way, so the reports end under one path, never some of each.

import { project_identity_sha256, storage_read_object, type KeyValueStorage } from './build_evidence';
import { environment_snapshot_key } from './environment_snapshot';
import { resource_baseline_key } from '../resource_figures/resource_report';

/** Web storage whose keys can be listed and removed. */
export interface ListedStorage extends KeyValueStorage {
  readonly length: number;
  key(index: number): string | null;
  removeItem(key: string): void;
}

interface ReportMove {
  readonly from: string;
  readonly to: string;
  /** 'clear': what the new path's keys hold (a deleted project's reports) is still to go. */
  readonly phase: 'clear' | 'move';
}

export const k_report_move_key = 'zarn.compile.projectMove.v1';

/** The keys of every report of the project at `path`. */
function report_keys(storage: ListedStorage, path: string): string[] {
  const environment = environment_snapshot_key(path);
  const baselines = resource_baseline_key(path, '');
  const keys: string[] = [];
  for (let index = 0; index < storage.length; index += 1) {
    const key = storage.key(index);
    if (key !== null && (key === environment || key.startsWith(baselines))) keys.push(key);
  }
  return keys;
}

function read_move(storage: ListedStorage): ReportMove | null {
  const move = storage_read_object(storage, k_report_move_key);
  if (!move || typeof move.from !== 'string' || typeof move.to !== 'string') return null;
  return { from: move.from, to: move.to, phase: move.phase === 'move' ? 'move' : 'clear' };
}

function finish(storage: ListedStorage, move: ReportMove): void {
  if (move.phase === 'clear') {
    for (const key of report_keys(storage, move.to)) storage.removeItem(key);
    storage.setItem(k_report_move_key, JSON.stringify({ ...move, phase: 'move' }));
  }
  const from = project_identity_sha256(move.from);
  const to = project_identity_sha256(move.to);
  for (const key of report_keys(storage, move.from)) {
    const report = storage_read_object(storage, key);
    // A write that fails (storage full) stops here with the move still written down.
    if (report) storage.setItem(key.replace(from, to), JSON.stringify({ ...report, projectIdentitySha256: to }));
    storage.removeItem(key);
  }
  storage.removeItem(k_report_move_key);
}

/** Files the reports of the project at `from` under `to`, its path after a rename. */
export function move_project_reports(storage: ListedStorage | null, from: string, to: string): void {
  if (!storage) return;
  try {
    storage.setItem(k_report_move_key, JSON.stringify({ from, to, phase: 'clear' }));
    finish(storage, { from, to, phase: 'clear' });
  } catch {
    // Storage disabled or full: what is written down is finished by the next page.
  }
}

/** At the page's start: finishes a move a page that went away left. */
export function finish_report_moves(storage: ListedStorage | null): void {
  try {
    const move = storage ? read_move(storage) : null;
    if (storage && move) finish(storage, move);
  } catch {
    // Storage disabled: nothing was moved.
  }
}
