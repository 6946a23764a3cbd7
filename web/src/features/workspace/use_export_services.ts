// What the export dialogs and the last working version read of the editor, always as it is at the
// moment they ask.
import { useMemo, useRef, type RefObject } from 'react';
import { invoke } from '../../bridge/ipc';
import type { PreflightReport } from '../../core/boards/pin_preflight';
import { board_name, type BoardRecord } from '../../core/boards/catalogue';
import type { BuildRunner } from '../../core/build_run/build_run';
import type { CompileContext } from '../../core/build_run/compile_context';
import { read_environment_snapshot } from '../../core/compile_doctor/environment_snapshot';
import type { DeviceHealthReport } from '../../core/device_health/device_health';
import { project_base_name } from '../../core/export/export_names';
import type { ExportServices } from '../../core/export/export_sources';
import { compare_last_working_version, current_project_state } from '../../core/last_working/version_compare';
import type { CapturedState } from '../../core/recovery/recovery_state';
import { t } from '../../i18n/i18n';
import { build_reports, page_storage } from '../build_report/build_reports';
import { device_check } from '../device_health/device_check';
import { text_of_board, type BoardText } from '../../core/board_text/board_text';

interface EditorNow {
  board: BoardText | null;
  packageId: string;
  fullBoard: BoardText | null;
  coreId: string;
  boardOptions: Record<string, string>;
  deviceReport: DeviceHealthReport | null;
  pinReport: PreflightReport | null;
  port: string | null;
  cores: Record<string, string>;
  boards: BoardRecord[];
}

export function useExportServices({
  projectPath,
  capture,
  now: shown,
  buildRunner,
  compileContext,
}: {
  projectPath: string;
  capture: () => CapturedState | null;
  now: EditorNow;
  buildRunner: RefObject<BuildRunner | null>;
  compileContext: RefObject<CompileContext | null>;
}) {
  const latest = useRef(shown);
  latest.current = shown;
  /** The project as the last working version is compared with; null before the block workspace is up. */
  const currentVersionState = () => {
    const captured = capture();
    const now = latest.current;
    const { resources, usedLibraries } = build_reports.getState();
    const observed = { resources, usedLibraries, deviceHealth: device_check.snapshot().report };
    return captured && current_project_state(captured, now.boardOptions, now.cores, read_environment_snapshot(page_storage(), projectPath), observed);
  };
  const exportServices = useMemo<ExportServices>(
    () => ({
      projectPath,
      invoke: (command, args) => invoke(command, args),
      capture,
      evidence: () => {
        const now = latest.current;
        const reports = build_reports.getState();
        return {
          projectName: project_base_name(projectPath, t),
          boardName: board_name(text_of_board(now.board)),
          boardId: text_of_board(now.board),
          boardPackageId: now.packageId,
          fqbn: text_of_board(now.fullBoard),
          board: now.fullBoard,
          coreId: now.coreId,
          coreVersion: now.cores[now.coreId] ?? null,
          boardPackage: (now.packageId !== '' && now.boards.find((record) => record.id === now.packageId)) || null,
          compileReport: reports.doctor,
          resourceReport: reports.resources,
          growth: null,
          deviceReport: now.deviceReport,
          preflight: now.pinReport,
          buildLog: buildRunner.current?.log.text ?? '',
        };
      },
      options: () => Object.fromEntries(Object.entries(latest.current.boardOptions).map(([key, value]) => [key, String(value)])),
      selectedPort: () => latest.current.port,
      sourceMap: () => (compileContext.current ? JSON.stringify(compileContext.current.map) : null),
      compileIssueCount: () => build_reports.getState().issues.length,
      qualityReports: () =>
        latest.current.boards.filter((record) => record.quality_report).map((record) => ({ id: record.id, name: record.name, report: record.quality_report })),
      compareLastWorking: (version) => {
        const current = currentVersionState();
        return current ? compare_last_working_version(version, current, (zh) => zh) : null;
      },
      now: () => new Date(),
    }),
    [projectPath, capture],
  );
  return { exportServices, currentVersionState };
}
