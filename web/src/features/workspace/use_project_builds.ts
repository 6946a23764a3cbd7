// The project's builds as the page wires them: the background tasks, the live resource check, the
// foreground build run and the device check around it, block debugging, and what the export dialogs read.
import { useEffect, useRef, type RefObject } from 'react';

import type { AiIntent } from '../../core/ai/intent';
import { json_text } from '../../core/project_save/saved_state';
import type { SourceRecord } from '../../core/source_mode/record';
import { build_reports, useProjectBuildReports } from '../build_report/build_reports';
import { usePortRescan } from '../build_report/build_report_panels';
import { mark_session_result_dirty, remember_session_result } from '../dashboard/session_results_store';
import { attach_device_check_shell, device_check, guard_serial_console, useDeviceCheck } from '../device_health/device_check';
import type { WorkbenchHandle } from '../source/workbench';
import { k_workspace_hook, type CodeResult } from './block_stage';
import type { PackagePreload } from './package_preload';
import { useBlockDebugging } from './use_block_debugging';
import type { useDockLayout } from './use_dock_layout';
import { useExportServices } from './use_export_services';
import type { usePinPreflight } from './use_pin_preflight';
import type { ProjectSession } from './use_project_session';
import { useResourceCheck } from './use_resource_check';
import { useBackgroundBuilds, useCompileContext, useWorkspaceBuild } from './use_workspace_build';
import type { WorkspaceState } from './workspace_state';
import { text_of_board } from '../../core/board_text/board_text';

/** The page's parts the builds read. */
export interface BuildsInputs {
  session: ProjectSession;
  layout: ReturnType<typeof useDockLayout>;
  pins: ReturnType<typeof usePinPreflight>;
  packages: PackagePreload | null;
  /** The last regenerated sketch, and the source editor's record in source mode. */
  code: CodeResult;
  sourceRecord: SourceRecord | null;
  workbench: RefObject<WorkbenchHandle | null>;
  openAi: (intent: AiIntent) => void;
}

export function useProjectBuilds(ws: WorkspaceState, inputs: BuildsInputs) {
  const { editor, liveEditor, projectPath, notify: show } = ws;
  const { board, packageId, fullBoard, port: activePort, optionsState, hardware } = ws.target;
  const { session, layout, pins, packages, code, sourceRecord } = inputs;
  const { loading, saving } = session;
  const sourceMode = sourceRecord?.mode ?? 'blocks';
  const background = useBackgroundBuilds(ws, {
    editorUp: !!liveEditor && !loading.loadFailed,
    code: sourceRecord?.mode === 'source' ? sourceRecord.code : 'code' in code ? code.code : '',
    showLog: layout.showLog,
  });
  const compile = useCompileContext(editor);
  const fullFqbn = text_of_board(fullBoard);
  useProjectBuildReports(projectPath, fullFqbn);
  // The home screen's last-project card tells what this session's checks of the project found. A build
  // checks the code as the editor holds it, saved or not; a change after it makes its results stale.
  useEffect(() => {
    if (!projectPath) return;
    return build_reports.subscribe((reports) => remember_session_result(projectPath, reports, false));
  }, [projectPath]);
  useEffect(() => {
    if (session.unsaved && projectPath) mark_session_result_dirty(projectPath);
  }, [session.unsaved, projectPath]);
  const rescanPorts = usePortRescan();
  const workspaceText = () => {
    try {
      return json_text(editor.current?.save() ?? {});
    } catch {
      return null;
    }
  };
  const openHealth = () => layout.setHealthOpen(true);
  const resources = useResourceCheck(ws, { code, packages, workspaceText, openHealth });
  const { runner, build, startBuild } = useWorkspaceBuild(ws, {
    openGeneration: loading.openGeneration,
    sourceRecord,
    blocked: session.blocked,
    loading: loading.largeLoad !== null,
    checkpointInput: saving.checkpointInput,
    layout,
    openHealth,
    pins,
    packages,
    resourceCheck: resources.resourceCheck,
    workbench: inputs.workbench,
    workspaceText,
    compile,
    background,
  });
  const deviceCheck = useDeviceCheck();
  const { exportServices, currentVersionState } = useExportServices({
    projectPath,
    capture: session.capture,
    now: {
      board,
      packageId,
      fullBoard,
      coreId: ws.target.coreId,
      boardOptions: hardware.boardOptions,
      deviceReport: deviceCheck.report,
      pinReport: pins.pinReport,
      port: activePort,
      cores: hardware.installedCoreVersions,
      boards: hardware.availableBoards,
    },
    buildRunner: background.buildRunner,
    compileContext: compile.compileContext,
  });
  const building = build.compiling || build.preparing;
  const deviceCheckShell = useRef({ board: fullBoard, port: activePort, building: false });
  deviceCheckShell.current = { board: fullBoard, port: activePort, building };
  useEffect(() => {
    const stopShell = attach_device_check_shell({
      selection: () => ({ board: deviceCheckShell.current.board, port: deviceCheckShell.current.port }),
      building: () => deviceCheckShell.current.building,
      notify: show,
      openHealthPanel: () => layout.setHealthOpen(true),
      choosePort: () => document.querySelector<HTMLElement>('[data-zarn-role="port-button"]')?.click(),
      hideLoading: ws.notices.hide,
    });
    const stopGuard = guard_serial_console();
    return () => {
      stopShell();
      stopGuard();
    };
  }, [show]);
  useEffect(() => device_check.selectionChanged(), [fullBoard, activePort]);
  const debugging = useBlockDebugging(ws, { openAi: inputs.openAi, sourceMode: sourceMode === 'source', building, runner });
  // Builds queued while the saved options are verified start (or are dropped) once they resolve.
  useEffect(() => {
    if (optionsState !== 'loading') runner.optionsSettled(optionsState, fullBoard, packageId);
  }, [optionsState, fullBoard, packageId, runner]);
  const { connectDevice, setBoardOptions } = hardware;
  useEffect(() => {
    const hook = (window as unknown as Record<string, Record<string, unknown> | undefined>)[k_workspace_hook];
    if (hook) Object.assign(hook, { build: runner, selectPort: connectDevice, setBoardOptions });
  }, [liveEditor, runner, connectDevice, setBoardOptions]);
  return { background, compile, rescanPorts, resources, runner, build, startBuild, deviceCheck, exportServices, currentVersionState, debugging };
}

export type ProjectBuilds = ReturnType<typeof useProjectBuilds>;
