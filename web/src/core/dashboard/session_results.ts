// What the checks of this session found per project, in memory only: the home screen's last-project card
// names the project last worked on and whether its results still hold.

import type { Translate } from '../../i18n/i18n';
import type { CompileIssue } from '../compile_doctor/compile_issues';
import type { CompileDoctorReport } from '../compile_doctor/doctor_report';

export interface SessionResult {
  readonly path: string;
  readonly doctor: CompileDoctorReport | null;
  readonly issues: readonly CompileIssue[];
  /** The project changed after the results were recorded. */
  readonly dirty: boolean;
  readonly time: Date;
}

const k_kept_projects = 12;

/** The results of the 12 projects touched last, newest first. */
export function record_session_result(results: readonly SessionResult[], result: SessionResult): SessionResult[] {
  return [result, ...results.filter((kept) => kept.path !== result.path)].slice(0, k_kept_projects);
}

/** The project the last-project card shows: the newest recorded one still listed, else the first listed. */
export function last_project<T extends { path: string }>(projects: readonly T[], results: readonly SessionResult[]): { project: T; result: SessionResult | null } | null {
  for (const result of results) {
    const project = projects.find((listed) => listed.path === result.path);
    if (project) return { project, result };
  }
  return projects[0] ? { project: projects[0], result: null } : null;
}

/** The card's line about the session's results. */
export function session_result_line(result: SessionResult | null, t: Translate): string {
  if (!result || (result.doctor === null && result.issues.length === 0)) return t('common:sessionResults.noCheckResultsInThis');
  if (result.dirty) return t('common:sessionResults.theProjectChangedTheEarlier');
  const time = result.time.toTimeString().slice(0, 5);
  return t('common:sessionResults.lastCheckedInThisSession', { time });
}

/**
 * The board to browse libraries by without an open project: none to change while the user chose one
 * (anything but `placeholder`), else the last project's board when it is one of `boards`.
 */
export function board_in_use(
  active: string,
  placeholder: string,
  projects: readonly { path: string; board: string; board_package_id: string }[],
  results: readonly SessionResult[],
  boards: readonly { fqbn: string }[],
): { fqbn: string; packageId: string } | null {
  if (active !== placeholder) return null;
  const last = last_project(projects, results)?.project;
  if (!last || !boards.some((board) => board.fqbn === last.board)) return null;
  return { fqbn: last.board, packageId: last.board_package_id || last.board };
}
