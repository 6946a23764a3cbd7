// The session's check results per project (memory only), recorded by the open workspace and read by
// the home screen's last-project card.
import { useSyncExternalStore } from 'react';

import type { BuildReportState } from '../../core/compile_doctor/report_store';
import { record_session_result, type SessionResult } from '../../core/dashboard/session_results';

let results: readonly SessionResult[] = [];
const listeners = new Set<() => void>();

function replace(next: readonly SessionResult[]): void {
  results = next;
  listeners.forEach((listener) => listener());
}

/** Records what the reports of the open project say now. */
export function remember_session_result(path: string, reports: BuildReportState, dirty: boolean): void {
  if (reports.doctor === null && reports.issues.length === 0) return;
  replace(record_session_result(results, { path, doctor: reports.doctor, issues: reports.issues, dirty, time: new Date() }));
}

/** The project changed after its results were recorded. */
export function mark_session_result_dirty(path: string): void {
  const kept = results.find((result) => result.path === path);
  if (kept && !kept.dirty) replace(results.map((result) => (result === kept ? { ...kept, dirty: true } : result)));
}

export function session_results_now(): readonly SessionResult[] {
  return results;
}

export function useSessionResults(): readonly SessionResult[] {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => results,
  );
}
