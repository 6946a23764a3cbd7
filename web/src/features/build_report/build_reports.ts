// The main window's build reports: one store the panels read, and the publishers a build run creates.
import i18next from 'i18next';
import { useEffect, useSyncExternalStore } from 'react';
import type { ListedStorage } from '../../core/compile_doctor/stored_reports';
import type { ReportPublisherContext, ReportPublishers } from '../../core/compile_doctor/publishers';
import { create_report_publishers } from '../../core/compile_doctor/publishers';
import type { BuildReportState } from '../../core/compile_doctor/report_store';
import { read_environment_snapshot } from '../../core/compile_doctor/environment_snapshot';
import { BuildReportStore } from '../../core/compile_doctor/report_store';
import { baseline_report, read_resource_baseline } from '../../core/resource_figures/resource_report';
import { normalize_locale } from '../../core/locale/locale';

/** The reports of the project open in this window. */
export const build_reports = new BuildReportStore();

/** The page's local storage, or null where the page has none. */
export function page_storage(): ListedStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function interface_is_english(): boolean {
  return normalize_locale(i18next.language) === 'en-US';
}

export type BuildReportPublisherContext = Omit<ReportPublisherContext, 'store' | 'storage' | 'english'> &
  Partial<Pick<ReportPublisherContext, 'store' | 'storage' | 'english'>>;

/** The publishers of one build run, writing to this window's reports and the page's storage. */
export function createBuildReportPublishers(context: BuildReportPublisherContext): ReportPublishers {
  return create_report_publishers({
    ...context,
    store: context.store ?? build_reports,
    storage: context.storage === undefined ? page_storage() : context.storage,
    english: context.english ?? interface_is_english,
  });
}

/** For a newly opened project (or a new target): forget the last project's reports and show what is stored of it. */
export function showStoredProjectReports(projectPath: string | null, requestedFqbn: string, store: BuildReportStore = build_reports): void {
  store.reset();
  if (!projectPath) return;
  store.setEnvironmentSnapshot(read_environment_snapshot(page_storage(), projectPath));
  const baseline = read_resource_baseline(page_storage(), projectPath, requestedFqbn);
  store.setResourceBaseline(baseline);
  store.setResourceReport(baseline ? baseline_report(baseline) : null);
}

export function useBuildReports(store: BuildReportStore = build_reports): BuildReportState {
  return useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.getState(),
  );
}

/** Keeps the reports with the open project: on opening it or changing its target, the stored figures show. */
export function useProjectBuildReports(projectPath: string | null, requestedFqbn: string): void {
  useEffect(() => showStoredProjectReports(projectPath, requestedFqbn), [projectPath, requestedFqbn]);
}
