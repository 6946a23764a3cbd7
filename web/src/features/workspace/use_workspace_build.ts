// The project's builds from the workspace: the background tasks (silent precompile, target preproof,
// cache clear), the block-mode compile context that lets compile issues point at blocks, and the one
// foreground build run with what its gates read of the page.
import { useEffect, useRef, type RefObject } from 'react';
import { subscribe } from '../../bridge/ipc';
import { packageRuntime } from '../../blocks/packages/package_runtime';
import { attachBlockContext, blockPresentations } from '../../blocks/source_map_context';
import type { BlockEditor } from '../../blocks/editor/block_editor';
import { blocks_of_other_packages } from '../../core/block_packages/runtime_entries';
import type { PreflightReport } from '../../core/boards/pin_preflight';
import { preflight_block_line } from '../../core/boards/pin_preflight';
import type { ResourceCheck } from '../../core/boards/resources/resource_check';
import { board_name } from '../../core/boards/catalogue';
import { new_run_id } from '../../core/build_run/build_input';
import type { BuildRunner, BuildSnapshot } from '../../core/build_run/build_run';
import { apply_sketch_alias, block_error_marks, shown_column, type CompileContext } from '../../core/build_run/compile_context';
import type { CompileIssue } from '../../core/compile_doctor/compile_issues';
import { sha256_hex } from '../../core/hash/sha256';
import type { SourceRecord } from '../../core/source_mode/record';
import { build_source_map } from '../../core/source_map/source_map';
import { useBuildRun } from '../build/use_build_run';
import { serial_handoff } from '../build/serial_handoff';
import { useCacheClear, useSilentPrecompile, useTargetPreproof } from '../build_cache/build_cache';
import { build_reports, createBuildReportPublishers } from '../build_report/build_reports';
import { device_check } from '../device_health/device_check';
import { useSerialConsoleHost } from '../serial/console_host';
import { sketch_code } from '../source/sketch_pane';
import type { WorkbenchHandle } from '../source/workbench';
import type { WorkspaceState } from './workspace_state';
import type { PackagePreload } from './package_preload';
import { text_of_board } from '../../core/board_text/board_text';

// The id of the warning a failed build puts on a block (other warnings of the block stay).
const k_compile_error_mark = 'zarn-compile-error';
// Drawn once per page: builds name their project by it, the path and the open generation.
const k_window_instance = new_run_id();

/** The silent precompile of what is shown, the target preproof and the cache clear. */
export function useBackgroundBuilds(
  ws: WorkspaceState,
  {
    editorUp,
    code,
    showLog,
  }: {
    /** The editor is up and its project did not fail to load. */
    editorUp: boolean;
    /** The sketch as it is shown: the source editor's, or the generated one. */
    code: string;
    showLog: () => void;
  },
) {
  const { notify } = ws;
  const { optionsState, board, packageId, fullBoard, port } = ws.target;
  const boardId = text_of_board(board);
  const fullFqbn = text_of_board(fullBoard);
  // The build run is made after these tasks; they ask it through this ref.
  const buildRunner = useRef<BuildRunner | null>(null);
  const precompile = useSilentPrecompile(
    {
      projectLoadCount: editorUp ? 1 : 0,
      optionsState,
      boardPackageId: boardId,
      normalizedBoardId: boardId,
      fqbn: fullFqbn,
      code,
      extensionRevision: 0,
      runtimeLoaded: true,
    },
    () => buildRunner.current?.state.compiling ?? false,
  );
  useTargetPreproof({ fqbn: fullFqbn, boardPackageId: packageId, optionsState });
  const clearCache = useCacheClear({
    scheduler: precompile,
    context: () => ({ compiling: buildRunner.current?.state.compiling ?? false, port: port ?? '', boardName: board_name(boardId), fqbn: fullFqbn }),
    notify,
    appendLog: (text) => {
      showLog();
      buildRunner.current?.appendLog(text);
    },
    rebuild: (mode) => {
      buildRunner.current?.requestForcedRebuild();
      void buildRunner.current?.startBuild(mode === 'upload', mode === 'upload' ? { uploadMode: 'normal' } : {});
    },
  });
  return { buildRunner, precompile, clearCache };
}

/** The block-mode build's source map and trusted sketch alias: compile issues point at blocks through it. */
export function useCompileContext(editor: RefObject<BlockEditor | null>) {
  const compileContext = useRef<CompileContext | null>(null);
  const attachBlocks = (issues: readonly CompileIssue[]): CompileIssue[] => {
    const context = compileContext.current;
    if (!context || !editor.current) return [...issues];
    return attachBlockContext(issues, { ...context, compileCode: context.code, currentCode: editor.current.code() });
  };
  useEffect(
    () =>
      subscribe<unknown>('compile-sketch-alias', ({ payload }) => {
        const next = apply_sketch_alias(compileContext.current, payload);
        if (!next) return;
        compileContext.current = next;
        build_reports.refreshBlockContexts(attachBlocks);
      }),
    [],
  );
  return { compileContext, attachBlocks };
}

/** What the foreground build reads of the page beyond the workspace state. */
export interface BuildInputs {
  /** Counts the opens of this page: builds name their project by it. */
  openGeneration: RefObject<number>;
  sourceRecord: SourceRecord | null;
  blocked: boolean;
  /** A large workspace is still loading. */
  loading: boolean;
  checkpointInput: (reason: string) => Record<string, unknown> | null;
  layout: { showLog: () => void; showSerial: () => void };
  openHealth: () => void;
  pins: { preflight: (generated: string) => PreflightReport | null; setPinReport: (report: PreflightReport | null) => void };
  packages: PackagePreload | null;
  resourceCheck: ResourceCheck;
  workbench: RefObject<WorkbenchHandle | null>;
  workspaceText: () => string | null;
  compile: ReturnType<typeof useCompileContext>;
  background: ReturnType<typeof useBackgroundBuilds>;
}

/** What a build's gates read of the page at the moment it starts. */
function build_snapshot(ws: WorkspaceState, inputs: BuildInputs): BuildSnapshot {
  const { editor, t, projectPath } = ws;
  const { board, packageId, fullBoard, coreId, port, optionsState, hardware } = ws.target;
  const { packages } = inputs;
  return {
    target: {
      projectPath,
      windowId: k_window_instance,
      openGeneration: inputs.openGeneration.current,
      board: fullBoard,
      boardPackageId: packageId,
      coreId,
      coreVersion: hardware.installedCoreVersions[coreId] ?? '',
      port: port ?? '',
      extensionRevision: 0,
    },
    sourceMode: (inputs.sourceRecord?.mode ?? 'blocks') === 'source',
    readOnly: inputs.blocked ? 'protected' : null,
    deviceCheckRunning: device_check.running,
    targetDifference: null,
    packageNotReady: ws.openOptions.missingBoard === true ? t('editor:useWorkspaceBuild.theBoardPackageOfThis') + text_of_board(board) : null,
    optionsState,
    hasSavedOptions: Object.keys(hardware.boardOptions).length > 0,
    unsupportedOptions: hardware.droppedBoardOptions,
    blockRuntimeLoading: !(packages?.fqbn === text_of_board(board) && packages.boardPackageId === packageId),
    foreignBlocks: blocks_of_other_packages(
      (editor.current?.workspace.getAllBlocks(false) ?? []).map((block) => block.type),
      packageRuntime().blockOwners,
      new Set(packages?.enabledIds ?? []),
    ),
    transitionHolds: inputs.loading || editor.current === null,
    checkpointInput: inputs.checkpointInput,
  };
}

/** The page's foreground build run: compile and upload of the project as the editor holds it. */
export function useWorkspaceBuild(ws: WorkspaceState, inputs: BuildInputs) {
  const { editor, t, english, notify } = ws;
  const { sourceRecord, compile, background, resourceCheck, workbench, workspaceText, openHealth } = inputs;
  const { showLog, showSerial } = inputs.layout;
  const { preflight, setPinReport } = inputs.pins;
  const { compileContext, attachBlocks } = compile;
  const sourceMode = sourceRecord?.mode ?? 'blocks';
  const markedBlocks = useRef<string[]>([]);
  const { runner, state: build } = useBuildRun({
    snapshot: () => build_snapshot(ws, inputs),
    t,
    english,
    notify,
    showLog,
    syncSources: () => {
      if (editor.current) sketch_code(editor.current);
    },
    generatedUpdatePending: () => sourceRecord?.pendingGenerated !== undefined,
    source: (override) => {
      const code = override ?? (editor.current ? sketch_code(editor.current) : '');
      const source = sourceMode === 'source' && override === undefined;
      const map = build_source_map(code, 'sketch.ino');
      compileContext.current =
        source || override !== undefined || !editor.current
          ? null
          : { map, code, runId: '', alias: null, aliasRevoked: false, presentations: blockPresentations(editor.current.workspace, map) };
      return { code, sourceMapJson: source ? null : JSON.stringify(map), workspaceJson: source ? null : workspaceText() };
    },
    preflight: (isUpload, generated) => {
      const report = preflight(generated);
      setPinReport(report);
      if (!report || report.canCompile) return true;
      runner.log.set(`${preflight_block_line(report, isUpload ? 'upload' : 'compile', english)}\n`);
      showLog();
      openHealth();
      notify(t('editor:useWorkspaceBuild.pinPreflightFoundBlockingErrors'), 'error');
      return false;
    },
    resourcePreflightLine: () => resourceCheck.beforeBuild(),
    compiled: (run) => resourceCheck.compiled({ ...run, context: compileContext.current }),
    extraSources: { pending: () => workbench.current?.pending() ?? false, saveAll: async () => (await workbench.current?.saveAll()) ?? true },
    workspaceSha256: () => sha256_hex(workspaceText() ?? editor.current?.code() ?? ''),
    clearIssues: () => build_reports.setIssues([]),
    clearBlockMarks: () => {
      for (const id of markedBlocks.current) editor.current?.workspace.getBlockById(id)?.setWarningText(null, k_compile_error_mark);
      markedBlocks.current = [];
    },
    markBlockErrors: (log) => {
      const workspace = editor.current?.workspace;
      if (!workspace) return;
      const marks = block_error_marks(log, compileContext.current, editor.current?.code() ?? '', english);
      for (const mark of marks) workspace.getBlockById(mark.blockId)?.setWarningText(mark.text, k_compile_error_mark);
      markedBlocks.current = marks.map((mark) => mark.blockId);
      if (marks.length > 0) workspace.centerOnBlock(marks[0].blockId);
    },
    createReports: (context) => {
      if (compileContext.current) compileContext.current = { ...compileContext.current, runId: context.buildEvidence.runId };
      return createBuildReportPublishers({
        ...context,
        attachBlockContexts: compileContext.current ? attachBlocks : undefined,
        ...(compileContext.current ? { shownColumn: shown_column(compileContext.current) } : {}),
      });
    },
    serial: serial_handoff,
    foregroundSucceeded: (request) => background.precompile.cancelSatisfied(request),
  });
  useSerialConsoleHost({ notify, show: showSerial, feedbackRunId: build.lastRunId, compiling: build.compiling });
  background.buildRunner.current = runner;
  const startBuild = (action: 'compile' | 'upload') => void runner.startBuild(action === 'upload', action === 'upload' ? { uploadMode: 'normal' } : {});
  return { runner, build, startBuild };
}
