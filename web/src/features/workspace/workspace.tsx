// The frame of the project page: header groups, the editing stage and the docks around it.
import * as Blockly from 'blockly/core';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  code_dock_range,
  console_range,
  health_dock_drawn_width,
  health_dock_hides_code_dock,
  k_code_dock_default,
  k_console_height_key,
  k_health_dock_key,
  k_view_mode_key,
  clamp,
  read_console_height,
  read_health_dock_width,
  read_view_mode,
  type ViewMode,
} from '../../core/layout/docks';
import { run_leave_check } from '../../core/project_open/leave_check';
import type { ReceiverSlot } from '../../core/project_open/open_queue';
import { choose_project_file } from '../app/folder_browser';
import { is_project_document } from '../../core/project_save/saved_state';
import { useDialogs } from '../../components/dialog';
import { packageRuntime } from '../../blocks/packages/package_runtime';
import { blocks_of_other_packages } from '../../core/block_packages/runtime_entries';
import { LibraryManager } from '../libraries/library_manager';
import { WorkspaceHeader } from './workspace_header';
import { ConsoleDock } from './console_dock';
import { CodeDockAside } from './code_dock_aside';
import { useElementSize } from './use_element_size';
import { HealthDock } from './health_dock';
import { LargeLoadDialog, type LargeLoad } from './large_load_dialog';
import { project_package_importer } from './project_package_import';
import { k_inventory_refreshing, k_packages_reload_event, preloadBlockPackages, refreshBlockLocale, type PackagePreload } from './package_preload';
import { useBilingual } from '../../i18n/i18n';
import { read_setting, write_setting } from '../../storage';
import type { OpenOptions } from '../app/open_options';
import { toolboxXml } from '../../blocks/catalogue';
import type { BlockEditor } from '../../blocks/editor/block_editor';
import type { UiLocale } from '../../core/locale/locale';
import { invoke } from '../../bridge/ipc';
import { count_blocks, inspect_workspace, type WorkspaceInspection } from '../../core/workspace/inspect';
import { LoadCancelled, is_registered_block, k_progressive_threshold, preflightBlocks } from '../../blocks/editor/block_editor';
import { useBoardPinLists } from '../boards/pin_aliases';
import { preflight_block_line, run_pin_preflight, type PreflightReport } from '../../core/boards/pin_preflight';
import type { ProjectBuildTarget } from '../../core/source_mode/board_header';
import { BlockStage, k_workspace_hook, type CodeResult } from './block_stage';
import { ProtectionScreen } from './protection_screen';
import { BlockDock, ToolboxSearch } from './block_search';
import { FlyoutHeader } from './flyout_header';
import { useBlockLocale } from './block_stage';
import { useSerialConsoleHost } from '../serial/console_host';
import { useHardware } from '../boards/hardware_context';
import { useCacheClear, useSilentPrecompile, useTargetPreproof } from '../build_cache/build_cache';
import { NoticeView, useNotices } from './notices';
import { skin_label } from './view_menu';
import { AiPanel } from '../ai/ai_panel';
import { register_ai_block_menu } from '../ai/ai_block_menu';
import type { AiIntent } from '../../core/ai/intent';
import { k_skin_key, type SkinId } from '../../core/workspace/skins';
import { useTheme } from '../../theme';
import { base_fqbn } from '../../core/boards/board_details';
import { board_name } from '../../core/boards/catalogue';
import { fqbn_options, full_fqbn } from '../../core/boards/board_options';
import { build_options_state } from '../../core/boards/hardware_state';
import { storedSkin } from './block_stage';
import { loaded_options, useProjectSaving, type LoadedProject } from '../app/project_saving';
import { ModeTabs, plain_sketch, SketchPane, sketch_code, useSourceRecord } from '../source/sketch_pane';
import type { Reveal } from '../source/source_editor';
import { sketch_display_name } from '../../core/build_run/key_errors';
import { core_of } from '../../core/boards/core_readiness';
import { source_store } from '../source/source_store';
import { Workbench, type WorkbenchHandle } from '../source/workbench';
import { k_invalid_source_record } from '../../core/source_mode/record';
import { useUnsavedChangesQuestion } from '../app/unsaved_changes_dialog';
import { SettingsDialog } from '../settings/settings_dialog';
import { useBuildRun } from '../build/use_build_run';
import type { BuildRunner } from '../../core/build_run/build_run';
import { as_line } from '../../core/build_run/build_log';
import { serial_handoff } from '../build/serial_handoff';
import { ProgressOverlay } from '../build/progress_overlay';
import { new_run_id } from '../../core/build_run/build_input';
import { build_source_map } from '../../core/source_map/source_map';
import { sha256_hex } from '../../core/hash/sha256';
import type { Diagnostic } from '../../core/source_mode/diagnostics';
import { mark_session_result_dirty, remember_session_result } from '../dashboard/session_results_store';
import { apply_sketch_alias, block_error_marks, shown_column, type CompileContext } from '../../core/build_run/compile_context';
import { attachBlockContext, blockPresentations } from '../../blocks/source_map_context';
import type { CompileIssue } from '../../core/compile_doctor/compile_issues';
import { build_reports, createBuildReportPublishers, useProjectBuildReports } from '../build_report/build_reports';
import { usePortRescan } from '../build_report/build_report_panels';
import { subscribe } from '../../bridge/ipc';
import { checkpoint_input, recovered_file_name, type CapturedState, type ProjectCheckpoint } from '../../core/recovery/recovery_state';
import { useRecoveryDrafts } from '../safety/recovery_drafts';
import { DraftDialog, type DraftAction } from '../safety/draft_dialog';
import { CheckpointDialog } from '../safety/checkpoint_dialog';
import { LastWorkingDialog } from '../safety/last_working_dialog';
import { AcceptanceDialog } from '../export/acceptance_dialog';
import { DiagnosticDialog } from '../export/diagnostic_dialog';
import { project_base_name } from '../../core/export/export_names';
import type { ExportServices } from '../../core/export/export_sources';
import { compare_last_working_version, current_project_state } from '../../core/last_working/version_compare';
import { read_environment_snapshot } from '../../core/compile_doctor/environment_snapshot';
import { page_storage } from '../build_report/build_reports';
import { attach_debug_shell, block_debug_run, instrumentable, listen_for_debug_frames, start_block_debug, useDebugRun } from '../block_debug/block_debug';
import { breakpoint_store, register_breakpoints, show_paused, show_trace } from '../block_debug/breakpoints';
import { DebugPanel } from '../block_debug/debug_panel';
import { attach_device_check_shell, device_check, guard_serial_console, useDeviceCheck } from '../device_health/device_check';
import { evaluation_options, ResourceCheck } from '../../core/boards/resources/resource_check';
import type { ResourcePreflightReport } from '../../core/boards/resources/resource_preflight';
import type { DebugMode } from '../../core/block_debug/debug_run';
import { serial_session } from '../serial/serial_session';

export type LeaveReason = 'back' | 'open' | 'close';

/** What the shell asks the workspace before the project goes away. */
export interface LeaveGuard {
  has_unsaved_work(): boolean;
  leave(reason: LeaveReason): Promise<boolean>;
  /** Says which project replaces this one while it loads. */
  opening(name: string | null): void;
}

// The id of the warning a failed build puts on a block (other warnings of the block stay).
const k_compile_error_mark = 'zarn-compile-error';
// One empty list for every render: the source editor sets its marks again whenever the list changes.
const k_no_log_diagnostics: readonly Diagnostic[] = [];
// Drawn once per page: builds name their project by it, the path and the open generation.
const k_window_instance = new_run_id();

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function Workspace({
  projectPath,
  openOptions,
  requests,
  onBack,
  onOpenProject,
}: {
  projectPath: string;
  openOptions: OpenOptions;
  requests: ReceiverSlot<LeaveGuard>;
  onBack: () => void;
  /** Opens another project; the leave check has already passed. */
  onOpenProject: (path: string, options?: OpenOptions) => void;
}) {
  const { t } = useTranslation();
  const { pick, isEnglish } = useBilingual();
  const dialogs = useDialogs();
  const { notice, show, hide } = useNotices();
  useEffect(() => {
    if (openOptions.successNotice) show(openOptions.successNotice, 'success');
  }, [openOptions.successNotice, show]);
  const hardware = useHardware();
  const { activePort, connectDevice, activeBoard: board, activeBoardPackageId: packageId, boardOptions, setActiveBoard, setBoardOptions } = hardware;
  const showSerial = useCallback(() => {
    setConsoleOpen(true);
    setConsoleTab('serial');
  }, []);
  const [viewMode, setViewMode] = useState<ViewMode>(() => read_view_mode(read_setting(k_view_mode_key)));
  const [healthOpen, setHealthOpen] = useState(false);
  const [codeOpen, setCodeOpen] = useState(true);
  const [aiIntent, setAiIntent] = useState<AiIntent | null>(null);
  const codeShownBeforeSource = useRef(true);
  const [consoleOpen, setConsoleOpen] = useState(true);
  const [consoleTab, setConsoleTab] = useState<'serial' | 'log'>('serial');
  const [healthWidth, setHealthWidth] = useState(() => read_health_dock_width(read_setting(k_health_dock_key)));
  const [codeWidth, setCodeWidth] = useState(k_code_dock_default);
  const [consoleHeight, setConsoleHeight] = useState(() => read_console_height(read_setting(k_console_height_key)));
  const [mainRef, main] = useElementSize<HTMLDivElement>();
  // The board on screen when a load starts: a project of another board switches it, and says so.
  const shownBoard = useRef(board);
  shownBoard.current = board;
  useEffect(() => {
    if (!openOptions.forcedBoard) return;
    // A new project starts with the options its FQBN names, not those of the project shown before.
    setActiveBoard(openOptions.forcedBoard, openOptions.forcedBoardPackageId);
    setBoardOptions(fqbn_options(openOptions.forcedBoard));
  }, [openOptions.forcedBoard, openOptions.forcedBoardPackageId, setActiveBoard, setBoardOptions]);
  const optionsState = build_options_state(hardware.boardOptionsStatus);
  const displayOptions = optionsState === 'ready' ? hardware.displayBoardOptions : boardOptions;
  const fullFqbn = full_fqbn(board, hardware.resolvedBoardOptions);
  const [code, setCodeResult] = useState<CodeResult>({ code: '' });
  const [liveEditor, setLiveEditor] = useState<BlockEditor | null>(null);
  const [stageFrame, setStageFrame] = useState<HTMLDivElement | null>(null);
  const blockLocale = useBlockLocale();
  const { resolvedTheme } = useTheme();
  const [skin, setSkin] = useState<SkinId>(storedSkin);
  // Every built-in skin uses the same renderer: a change only applies the new theme.
  const chooseSkin = (next: SkinId) => {
    write_setting(k_skin_key, next);
    setSkin(next);
    editor.current?.setTheme(next, resolvedTheme);
    show(pick(`积木皮肤已切换为 ${skin_label(next)}`, `Block skin changed to ${skin_label(next)}`), 'success');
  };
  const [pinReport, setPinReport] = useState<PreflightReport | null>(null);
  const boardPinLists = useBoardPinLists(board, fullFqbn);
  const preflight = useCallback(
    (generated: string) =>
      editor.current
        ? run_pin_preflight({
            blocks: preflightBlocks(editor.current.workspace),
            fqbn: fullFqbn,
            boards: boardPinLists,
            options: displayOptions,
            code: generated,
          })
        : null,
    [fullFqbn, boardPinLists, displayOptions],
  );
  const setCode = useCallback(
    (result: CodeResult) => {
      setCodeResult(result);
      if ('code' in result && editor.current) {
        try {
          source_store(editor.current.workspace).sync(plain_sketch(result.code));
        } catch (error) {
          console.error('[Workspace] Source sync failed', error);
        }
      }
      setLargeLoad(null);
      setPinReport(preflight('code' in result ? result.code : ''));
    },
    [preflight],
  );
  // Names the installed core adds may arrive after the last change: check the pins again with them.
  useEffect(() => {
    setPinReport(preflight(editor.current?.code() ?? ''));
  }, [boardPinLists]);
  const locateBlock = (id: string) => {
    const workspace = editor.current?.workspace;
    const block = workspace?.getBlockById(id);
    if (!workspace || !block) return;
    workspace.centerOnBlock(id);
    // Focus makes the block the selected one; select() alone only draws it so.
    Blockly.getFocusManager().focusNode(block);
  };
  const editor = useRef<BlockEditor | null>(null);
  // The block packages of the board; loaded again for another board and after the library manager closes.
  const [packageRevision, setPackageRevision] = useState(0);
  const [packages, setPackages] = useState<PackagePreload | null>(null);
  useEffect(() => {
    let live = true;
    setPackages(null);
    void preloadBlockPackages(board, packageId).then((loaded) => {
      if (live && loaded) setPackages(loaded);
    });
    return () => {
      live = false;
    };
  }, [board, packageId, packageRevision]);
  useEffect(() => {
    const reload = () => setPackageRevision((revision) => revision + 1);
    window.addEventListener(k_packages_reload_event, reload);
    return () => window.removeEventListener(k_packages_reload_event, reload);
  }, []);
  useEffect(() => void refreshBlockLocale(blockLocale), [blockLocale]);
  const extensionsXml = packages?.fqbn === board ? packages.toolboxXml : '';
  const toolbox = useCallback((locale: UiLocale) => toolboxXml(board, locale, extensionsXml), [board, extensionsXml]);
  const [protection, setProtection] = useState<WorkspaceInspection | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  // A large workspace loads stack by stack under a progress dialog; a newer open replaces it.
  const [largeLoad, setLargeLoad] = useState<LargeLoad | null>(null);
  const largeLoadRun = useRef<AbortController | null>(null);
  const blocked = protection !== null || loadFailed;
  const load_failure_text = (error: unknown) =>
    error instanceof Error && error.message === k_invalid_source_record
      ? error.message
      : pick('工程数据无法安全解析，已停止载入并保护原文件', 'Failed to parse project; original file protected');
  const sourceRecord = useSourceRecord(liveEditor);
  // Background build tasks: the silent precompile of what is shown, the target preproof and the cache clear.
  // The build run is made further down; the background tasks ask it through this ref.
  const buildRunner = useRef<BuildRunner | null>(null);
  const precompile = useSilentPrecompile(
    {
      projectLoadCount: liveEditor && !loadFailed ? 1 : 0,
      optionsState,
      boardPackageId: board,
      normalizedBoardId: board,
      fqbn: fullFqbn,
      code: sourceRecord?.mode === 'source' ? sourceRecord.code : 'code' in code ? code.code : '',
      extensionRevision: 0,
      runtimeLoaded: true,
    },
    () => buildRunner.current?.state.compiling ?? false,
  );
  useTargetPreproof({ fqbn: fullFqbn, boardPackageId: packageId, optionsState });
  const clearCache = useCacheClear({
    scheduler: precompile,
    context: () => ({ compiling: buildRunner.current?.state.compiling ?? false, port: activePort ?? '', boardName: board_name(board), fqbn: fullFqbn }),
    notify: show,
    appendLog: (text) => {
      setConsoleOpen(true);
      setConsoleTab('log');
      buildRunner.current?.appendLog(text);
    },
    rebuild: (mode) => {
      buildRunner.current?.requestForcedRebuild();
      void buildRunner.current?.startBuild(mode === 'upload', mode === 'upload' ? { uploadMode: 'normal' } : {});
    },
  });
  const sourceMode = sourceRecord?.mode ?? 'blocks';
  // The place a build log line asks the source editor to show.
  const [sourceReveal, setSourceReveal] = useState<Reveal | null>(null);
  const [fileOpen, setFileOpen] = useState(false);
  const workbench = useRef<WorkbenchHandle>(null);
  // Additional source files are saved first: the project is saved only when they all are.
  const saveSources = useCallback(async () => (await workbench.current?.saveAll()) ?? true, []);
  // The recovery drafts are made further down; a save tells them through this ref.
  const draftsSaved = useRef<(path: string) => void>(() => undefined);
  const saving = useProjectSaving({
    projectPath,
    editor: liveEditor,
    packageInventory: () =>
      packages?.fqbn === board && packages.boardPackageId === packageId
        ? { items: packages.inventory, error: packages.inventoryError }
        : { items: [], error: k_inventory_refreshing },
    board,
    options: boardOptions,
    blocked,
    notify: show,
    alert: (title, message) => dialogs.alert({ type: 'error', title, message }),
    saveSources,
    onSaved: (path) => draftsSaved.current(path),
  });
  const leaveQuestion = useUnsavedChangesQuestion();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [librariesOpen, setLibrariesOpen] = useState(false);
  const [checkpointsOpen, setCheckpointsOpen] = useState(false);
  const [lastWorkingOpen, setLastWorkingOpen] = useState(false);
  const [exportDialog, setExportDialog] = useState<'diagnostic' | 'acceptance' | null>(null);
  const [restoring, setRestoring] = useState(false);
  const unsaved = saving.unsaved;
  const unsavedNow = useRef(unsaved);
  unsavedNow.current = unsaved;
  const fqbnNow = useRef(fullFqbn);
  fqbnNow.current = fullFqbn;
  /** The state the safety nets keep; null before the editor is up. */
  const capture = useCallback((): CapturedState | null => {
    const input = saving.checkpointInput('');
    if (!input) return null;
    return {
      workspaceJson: String(input.workspaceJson),
      code: String(input.code),
      board: String(input.board),
      boardPackageId: String(input.boardPackageId),
      fqbn: fqbnNow.current,
      options: String(input.options),
      buildTarget: typeof input.buildTarget === 'string' ? input.buildTarget : null,
      blockCount: Number(input.blockCount),
    };
  }, [saving.checkpointInput]);
  const drafts = useRecoveryDrafts({
    projectPath,
    loadGeneration: saving.loadGeneration,
    capture,
    dirty: () => unsavedNow.current,
    protectedProject: blocked,
  });
  draftsSaved.current = (path) => void drafts.saved(path);
  // Every change of what a draft holds restarts its wait.
  useEffect(() => {
    if (!liveEditor) return;
    const listener = (event: { isUiEvent?: boolean }) => {
      if (!event.isUiEvent) drafts.changed();
    };
    liveEditor.workspace.addChangeListener(listener);
    const unsubscribe = source_store(liveEditor.workspace).subscribe(() => drafts.changed());
    return () => {
      liveEditor.workspace.removeChangeListener(listener);
      unsubscribe();
    };
  }, [liveEditor, drafts.changed]);
  useEffect(() => drafts.changed(), [board, packageId, boardOptions, drafts.changed]);
  // The block-mode build's source map and trusted sketch alias: compile issues point at blocks through it.
  const compileContext = useRef<CompileContext | null>(null);
  const markedBlocks = useRef<string[]>([]);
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
  useProjectBuildReports(projectPath, fullFqbn);
  // The home screen's last-project card tells what this session's checks of the project found. A build
  // checks the code as the editor holds it, saved or not; a change after it makes its results stale.
  useEffect(() => {
    if (!projectPath) return;
    return build_reports.subscribe((reports) => remember_session_result(projectPath, reports, false));
  }, [projectPath]);
  useEffect(() => {
    if (unsaved && projectPath) mark_session_result_dirty(projectPath);
  }, [unsaved, projectPath]);
  const rescanPorts = usePortRescan();
  const openGeneration = useRef(0);
  const workspaceText = () => {
    try {
      return JSON.stringify(editor.current?.save() ?? {});
    } catch {
      return null;
    }
  };
  // The live resource preflight reads the page's current values through a ref.
  const resourceOptions = () => evaluation_options(hardware.availableBoards, board, packageId, packages?.claimCatalog ?? []);
  const resourceEnv = useRef({ fqbn: fullFqbn, english: isEnglish, workspaceText, options: resourceOptions, openHealth: () => setHealthOpen(true) });
  resourceEnv.current = { fqbn: fullFqbn, english: isEnglish, workspaceText, options: resourceOptions, openHealth: () => setHealthOpen(true) };
  const [resourceCheck] = useState(
    () =>
      new ResourceCheck({
        blocks: () => (editor.current ? preflightBlocks(editor.current.workspace) : []),
        options: () => resourceEnv.current.options(),
        workspaceJson: () => resourceEnv.current.workspaceText(),
        fqbn: () => resourceEnv.current.fqbn,
        code: () => editor.current?.code() ?? '',
        english: () => resourceEnv.current.english,
        openHealth: () => resourceEnv.current.openHealth(),
      }),
  );
  const [resourceReport, setResourceReport] = useState<ResourcePreflightReport | null>(null);
  useEffect(() => {
    const stop = resourceCheck.subscribe(() => setResourceReport(resourceCheck.report()));
    return () => {
      stop();
      resourceCheck.dispose();
    };
  }, [resourceCheck]);
  // Every regenerated sketch follows a workspace change; a board or option change counts too.
  useEffect(() => resourceCheck.edited(), [code, fullFqbn, packages, hardware.availableBoards, resourceCheck]);
  const { runner, state: build } = useBuildRun({
    snapshot: () => ({
      target: {
        projectPath,
        windowId: k_window_instance,
        openGeneration: openGeneration.current,
        fqbn: fullFqbn,
        boardPackageId: packageId,
        coreId: core_of(board),
        coreVersion: hardware.installedCoreVersions[core_of(board)] ?? '',
        port: activePort ?? '',
        extensionRevision: 0,
      },
      sourceMode: sourceMode === 'source',
      readOnly: blocked ? 'protected' : null,
      deviceCheckRunning: device_check.running,
      targetDifference: null,
      packageNotReady: openOptions.missingBoard ? pick('工程的板卡包未安装：', 'the board package of this project is not installed: ') + board : null,
      optionsState,
      hasSavedOptions: Object.keys(boardOptions).length > 0,
      unsupportedOptions: hardware.droppedBoardOptions,
      blockRuntimeLoading: !(packages?.fqbn === board && packages.boardPackageId === packageId),
      foreignBlocks: blocks_of_other_packages(
        (editor.current?.workspace.getAllBlocks(false) ?? []).map((block) => block.type),
        packageRuntime().blockOwners,
        new Set(packages?.enabledIds ?? []),
      ),
      transitionHolds: largeLoad !== null || editor.current === null,
      checkpointInput: saving.checkpointInput,
    }),
    pick,
    english: isEnglish,
    notify: show,
    showLog: () => {
      setConsoleOpen(true);
      setConsoleTab('log');
    },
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
      runner.log.set(`${preflight_block_line(report, isUpload ? 'upload' : 'compile', isEnglish)}\n`);
      setConsoleOpen(true);
      setConsoleTab('log');
      setHealthOpen(true);
      show(pick('引脚体检发现确定错误，请先修正', 'Pin preflight found blocking errors; fix them first'), 'error');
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
      const marks = block_error_marks(log, compileContext.current, editor.current?.code() ?? '', isEnglish);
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
    foregroundSucceeded: (request) => precompile.cancelSatisfied(request),
  });
  useSerialConsoleHost({ notify: show, show: showSerial, feedbackRunId: build.lastRunId, compiling: build.compiling });
  buildRunner.current = runner;
  const startBuild = (action: 'compile' | 'upload') => void runner.startBuild(action === 'upload', action === 'upload' ? { uploadMode: 'normal' } : {});
  const debugRun = useDebugRun();
  const deviceCheck = useDeviceCheck();
  // What the export dialogs read of the editor, always as it is at the moment they ask.
  const exportNow = useRef({ board, packageId, fullFqbn, boardOptions, deviceReport: deviceCheck.report, pinReport, port: activePort, cores: hardware.installedCoreVersions, boards: hardware.availableBoards });
  exportNow.current = { board, packageId, fullFqbn, boardOptions, deviceReport: deviceCheck.report, pinReport, port: activePort, cores: hardware.installedCoreVersions, boards: hardware.availableBoards };
  /** The project as the last working version is compared with; null before the block workspace is up. */
  const currentVersionState = () => {
    const captured = capture();
    const now = exportNow.current;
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
        const now = exportNow.current;
        const reports = build_reports.getState();
        return {
          projectName: project_base_name(projectPath),
          boardName: board_name(now.board),
          boardId: now.board,
          boardPackageId: now.packageId,
          fqbn: now.fullFqbn,
          coreId: core_of(now.board),
          coreVersion: now.cores[core_of(now.board)] ?? null,
          boardPackage: (now.packageId !== '' && now.boards.find((record) => record.id === now.packageId)) || null,
          compileReport: reports.doctor,
          resourceReport: reports.resources,
          growth: null,
          deviceReport: now.deviceReport,
          preflight: now.pinReport,
          buildLog: buildRunner.current?.log.text ?? '',
        };
      },
      options: () => Object.fromEntries(Object.entries(exportNow.current.boardOptions).map(([key, value]) => [key, String(value)])),
      selectedPort: () => exportNow.current.port,
      sourceMap: () => (compileContext.current ? JSON.stringify(compileContext.current.map) : null),
      compileIssueCount: () => build_reports.getState().issues.length,
      qualityReports: () =>
        exportNow.current.boards.filter((record) => record.quality_report).map((record) => ({ id: record.id, name: record.name, report: record.quality_report })),
      compareLastWorking: (version) => {
        const current = currentVersionState();
        return current ? compare_last_working_version(version, current, (zh) => zh) : null;
      },
      now: () => new Date(),
    }),
    [projectPath, capture],
  );
  const deviceCheckShell = useRef({ fqbn: fullFqbn, port: activePort, building: false });
  deviceCheckShell.current = { fqbn: fullFqbn, port: activePort, building: build.compiling || build.preparing };
  useEffect(() => {
    const stopShell = attach_device_check_shell({
      selection: () => ({ fqbn: deviceCheckShell.current.fqbn, port: deviceCheckShell.current.port }),
      building: () => deviceCheckShell.current.building,
      notify: show,
      openHealthPanel: () => setHealthOpen(true),
      choosePort: () => document.querySelector<HTMLElement>('[data-zarn-role="port-button"]')?.click(),
      hideLoading: hide,
    });
    const stopGuard = guard_serial_console();
    return () => {
      stopShell();
      stopGuard();
    };
  }, [show]);
  useEffect(() => device_check.selectionChanged(), [fullFqbn, activePort]);
  // Leaving the view leaves no run behind: the board is told to stop.
  useEffect(() => () => block_debug_run.abandon(), []);
  const [breakpointCount, setBreakpointCount] = useState(0);
  useEffect(() => {
    const workspace = liveEditor?.workspace;
    if (!workspace) return;
    const store = breakpoint_store(workspace);
    setBreakpointCount(store.existing().length);
    const stopCount = store.subscribe(() => setBreakpointCount(store.existing().length));
    const stopAiMenu = register_ai_block_menu({ workspace: () => editor.current?.workspace ?? null, open: setAiIntent });
    const stopMenu = register_breakpoints({
      workspace: () => editor.current?.workspace ?? null,
      runActive: () => block_debug_run.active,
      instrumentable: (blockId) => {
        const current = editor.current;
        if (!current) return false;
        // A block dropped a moment ago is not in the code until the pending regeneration runs.
        current.flush();
        return instrumentable(current.code(), blockId);
      },
      notify: (text) => show(text, 'success'),
    });
    const label = (blockId: string) => workspace.getBlockById(blockId)?.toString() ?? blockId;
    const stopShell = attach_debug_shell({
      notify: show,
      writeTerminal: (line) => serial_session.line(line),
      highlight: (blockId) => show_paused(workspace, blockId),
      showTrace: (snapshot) => show_trace(workspace, snapshot, label),
      blockLabel: label,
    });
    listen_for_debug_frames();
    return () => {
      stopCount();
      stopMenu();
      stopAiMenu();
      stopShell();
    };
  }, [liveEditor, show]);
  const startDebug = (mode: DebugMode) =>
    void start_block_debug(mode, {
      sourceMode: sourceMode === 'source',
      building: build.compiling || build.preparing,
      deviceCheckRunning: device_check.running,
      port: activePort,
      fqbn: fullFqbn,
      workspace: editor.current?.workspace ?? null,
      // A block changed a moment ago is in the debug build too.
      code: () => {
        editor.current?.flush();
        return editor.current ? editor.current.code() : '';
      },
      notify: show,
      upload: (prepared, uploadMode) =>
        runner.startBuild(true, {
          codeOverride: prepared.code,
          uploadMode: uploadMode === 'trace' ? 'trace' : 'debug',
          ensureSerialMonitor: true,
          serialBaudRate: prepared.baud,
        }),
      monitorReady: (port, baud) => serial_session.snapshot().port === port && serial_session.snapshot().baud === baud,
      reconnect: (port, baud) => serial_session.openMonitor(port, baud, 'reconnect'),
    });
  // Builds queued while the saved options are verified start (or are dropped) once they resolve.
  useEffect(() => {
    if (optionsState !== 'loading') runner.optionsSettled(optionsState, fullFqbn, packageId);
  }, [optionsState, fullFqbn, packageId, runner]);
  useEffect(() => {
    const hook = (window as unknown as Record<string, Record<string, unknown> | undefined>)[k_workspace_hook];
    if (hook) Object.assign(hook, { build: runner, selectPort: connectDevice, setBoardOptions });
  }, [liveEditor, runner, connectDevice, setBoardOptions]);

  const openLarge = useCallback(
    async (target: BlockEditor, state: Record<string, unknown>, total: number) => {
      const run = new AbortController();
      largeLoadRun.current = run;
      const current = () => largeLoadRun.current === run && editor.current === target;
      setLargeLoad({ completed: 0, total, phase: 'blocks' });
      try {
        await target.loadProgressively(state, { signal: run.signal, isCurrent: current, onProgress: ({ completed }) => setLargeLoad({ completed, total, phase: 'blocks' }) });
        if (current()) {
          setLargeLoad({ completed: total, total, phase: 'preview' });
          // The clean baseline holds the code of the loaded blocks, which the worker may still be making.
          await target.codeReady();
          if (current()) {
            setLargeLoad(null);
            saving.loaded();
          }
        }
      } catch (error) {
        if (!current() && !run.signal.aborted) return;
        target.workspace.clear();
        setLargeLoad(null);
        setLoadFailed(true);
        if (error instanceof LoadCancelled) {
          show(pick('已取消加载。已禁止保存，原工程文件保持不变。', 'Loading cancelled. Saving is disabled; your original project file is unchanged.'), 'info');
          return;
        }
        console.error('[Workspace] Failed to parse project', error);
        show(load_failure_text(error), 'error');
      }
    },
    [pick, show, saving.loaded],
  );

  // Opens stored workspace text: inspected first; unknown block types keep the editor empty and the
  // project protected, unreadable text stops the load. Nothing of the stored text is ever rewritten.
  const openStored = useCallback(
    (text: string | null) => {
      const target = editor.current;
      if (!target) return;
      largeLoadRun.current = null;
      setLargeLoad(null);
      setProtection(null);
      setLoadFailed(false);
      if (text === null || text.trim() === '') {
        target.load(null);
        show(pick('已加载（空工程）', 'Loaded (empty project)'), 'info');
        return;
      }
      let inspection: WorkspaceInspection;
      try {
        inspection = inspect_workspace(text, is_registered_block, { xmlParser: new DOMParser() });
        if (inspection.loadDecision === 'read-only-protection') {
          target.workspace.clear();
          setProtection(inspection);
          show(
            pick(`工程已进入只读保护：保留 ${inspection.unknownBlockCount} 个未知积木`, `Read-only protection active: preserved ${inspection.unknownBlockCount} unknown block(s)`),
            'info',
          );
          return;
        }
        const state = inspection.state as Record<string, unknown>;
        const total = inspection.format === 'json' ? count_blocks(state) : 0;
        if (inspection.format === 'xml') target.loadXml(text);
        else if (total >= k_progressive_threshold) void openLarge(target, state, total);
        else target.load(state);
      } catch (error) {
        console.error('[Workspace] Failed to parse project', error);
        target.workspace.clear();
        setLoadFailed(true);
        show(load_failure_text(error), 'error');
      }
    },
    [pick, show, openLarge],
  );

  const loadProject = useCallback(async () => {
    try {
      const loaded = await invoke<LoadedProject>('load_project', { path: projectPath });
      openGeneration.current++;
      const storedPackage = typeof loaded?.board_package_id === 'string' ? loaded.board_package_id : '';
      const forced = openOptions.forcedBoard !== undefined;
      const storedBoard = typeof loaded?.board === 'string' && loaded.board.trim() !== '' ? loaded.board.trim() : null;
      if (!forced && storedBoard) {
        if (base_fqbn(storedBoard) !== shownBoard.current) {
          const name = board_name(base_fqbn(storedBoard));
          show(pick(`环境已切换为: ${name}`, `Environment switched to: ${name}`), 'info');
        }
        setActiveBoard(storedBoard, storedPackage);
      }
      const options = loaded_options(loaded?.options);
      if (!forced && options) setBoardOptions({ ...fqbn_options(storedBoard ?? ''), ...options });
      // The blocks of the board's packages must be known before the stored blocks are inspected.
      if (!forced && storedBoard) {
        const loadedPackages = await preloadBlockPackages(base_fqbn(storedBoard), storedPackage);
        if (loadedPackages) setPackages(loadedPackages);
      }
      openStored(typeof loaded?.xml === 'string' ? loaded.xml : null);
      saving.loaded(
        {
          boardPackageId: openOptions.forcedBoardPackageId ?? storedPackage,
          buildTarget: !forced && typeof loaded?.build_target === 'string' ? loaded.build_target : null,
          recovered: options === null,
        },
        // A large workspace is still loading: its baseline is taken when the last stack is in.
        largeLoadRun.current !== null,
      );
    } catch (error) {
      console.error('[Workspace] Failed to read project', error);
      setLoadFailed(true);
      show(pick('工程读取失败。Zarn 已禁止覆盖保存，原工程文件保持不变。', 'Failed to read the project. Saving is disabled; the original file is unchanged.'), 'error');
    } finally {
      // Whoever drives the blocks from outside waits for this: the load replaces the workspace's blocks.
      Object.assign((window as unknown as Record<string, object>)[k_workspace_hook] ?? {}, { projectLoaded: true });
    }
  }, [projectPath, openOptions.forcedBoard, openOptions.forcedBoardPackageId, openStored, pick, show, saving.loaded, setActiveBoard, setBoardOptions]);

  const onEditor = useCallback(
    (created: BlockEditor | null, restored?: boolean) => {
      editor.current = created;
      setLiveEditor(created);
      if (!created) return;
      Object.assign((window as unknown as Record<string, object>)[k_workspace_hook] ?? {}, { open: openStored });
      if (!restored) void loadProject();
    },
    [openStored, loadProject],
  );
  const save = saving.save;
  const leave = useCallback(
    (reason: LeaveReason = 'open') =>
      run_leave_check(
        { recovery_active: restoring, build_running: build.compiling, unsaved: unsaved || (workbench.current?.pending() ?? false) },
        {
          refuse: (refusal) => show(t(refusal === 'busy' ? 'app.leave.busy' : 'app.leave.recovering'), 'info'),
          ask: () => leaveQuestion.ask(reason),
          save,
          keep_discarded: saving.keepDiscarded,
        },
      ),
    [unsaved, show, t, save, leaveQuestion.ask, saving.keepDiscarded, build.compiling, restoring],
  );

  /** Stores a checkpoint of the state as it is now; false when none can be captured. */
  const takeCheckpoint = useCallback(
    async (reason: string): Promise<boolean> => {
      const state = capture();
      if (!state || blocked) return false;
      await invoke('create_project_checkpoint', { input: checkpoint_input(projectPath, reason, state) });
      return true;
    },
    [capture, blocked, projectPath],
  );

  /** The parsed workspace of a kept state; refused when it holds blocks this page does not know. */
  const keptWorkspace = (text: string, what: 'checkpoint' | 'draft'): Record<string, unknown> => {
    const inspection = inspect_workspace(text.replace(/^\uFEFF/, ''), is_registered_block, { xmlParser: new DOMParser() });
    if (inspection.loadDecision === 'read-only-protection') {
      const types = inspection.unknownTypeNames.join('、');
      throw new Error(
        what === 'checkpoint'
          ? pick(
              `检查点包含 ${inspection.unknownBlockCount} 个当前未注册积木（${types}）。原始检查点已保留；请先安装或启用对应积木包。`,
              `The checkpoint holds ${inspection.unknownBlockCount} block(s) that are not registered (${types}). The checkpoint is kept; install or enable their block packages first.`,
            )
          : pick(`恢复稿包含 ${inspection.unknownBlockCount} 个当前未注册积木（${types}）`, `The draft holds ${inspection.unknownBlockCount} unregistered block(s) (${types})`),
      );
    }
    return (inspection.state ?? {}) as Record<string, unknown>;
  };

  // Restores waiting for a board switch: each resolves once the editor shows its board with the board's
  // option menus read (true), or once the project session it was taken in has ended (false).
  const boardWaiters = useRef<{ board: string; packageId: string; taken: { path: string; generation: number }; resolve: (loaded: boolean) => void }[]>([]);
  useEffect(() => {
    boardWaiters.current = boardWaiters.current.filter((waiter) => {
      const loaded = waiter.board === board && waiter.packageId === packageId && hardware.boardOptionsStatus !== 'loading';
      const ended = !drafts.isCurrent(waiter.taken);
      if (loaded || ended) waiter.resolve(loaded && !ended);
      return !loaded && !ended;
    });
  }, [board, packageId, hardware.boardOptionsStatus, projectPath, saving.loadGeneration]);

  /**
   * Takes a "before_restore" checkpoint, then loads a kept state into the editor as unsaved work, after
   * switching to its board when that differs: its blocks are loaded only once that board is in place.
   * The project file is only written by a later save. False when the session changed meanwhile.
   */
  const restoreKept = async (
    record: { workspaceJson: string; board: string; boardPackageId: string; options: string; buildTarget: string | null },
    state: Record<string, unknown>,
  ): Promise<boolean> => {
    const taken = drafts.session();
    setRestoring(true);
    try {
      return await drafts.whileRestoring(async () => {
        if (!(await takeCheckpoint('before_restore'))) throw new Error(pick('当前工程尚未准备好，无法保存检查点', 'The project is not ready; no checkpoint can be saved'));
        const target = editor.current;
        if (!drafts.isCurrent(taken) || !target) return false;
        const packageOf = (fqbn: string, id: string) => id.trim() || base_fqbn(fqbn.trim());
        const wanted = { board: base_fqbn(record.board.trim()), packageId: packageOf(record.board, record.boardPackageId) };
        if (record.board && (wanted.board !== board || wanted.packageId !== packageOf(board, packageId))) {
          show(pick(`正在切换到检查点板卡：${record.board}`, `Switching to the checkpoint's board: ${record.board}`), 'info');
          const loaded = new Promise<boolean>((resolve) => boardWaiters.current.push({ ...wanted, taken, resolve }));
          setActiveBoard(record.board, record.boardPackageId);
          if (!(await loaded) || editor.current !== target) return false;
        }
        const options = loaded_options(record.options) ?? {};
        setBoardOptions({ ...fqbn_options(record.board || board), ...options });
        target.load(state);
        target.workspace.clearUndo();
        build_reports.setIssues([]);
        saving.restored({ boardPackageId: packageOf(record.board, record.boardPackageId), buildTarget: record.buildTarget });
        return true;
      });
    } finally {
      setRestoring(false);
    }
  };

  const restoreCheckpoint = async (checkpoint: ProjectCheckpoint) => {
    if (build.compiling) throw new Error(pick('请等待当前编译或上传结束后再恢复检查点', 'Wait until the current build or upload has finished, then restore the checkpoint'));
    const state = keptWorkspace(checkpoint.workspaceJson, 'checkpoint');
    if (await restoreKept({ ...checkpoint, board: checkpoint.board || board }, state)) {
      show(pick('检查点已完整恢复，可确认后保存工程', 'The checkpoint is restored; check it, then save the project'), 'success');
    }
  };

  const [draftBusy, setDraftBusy] = useState(false);
  const onDraftAction = async (action: DraftAction) => {
    const offer = drafts.offer;
    if (!offer) return;
    if (action === 'later') {
      drafts.decline();
      return;
    }
    const { draft } = offer;
    const taken = drafts.session();
    setDraftBusy(true);
    try {
      if (action === 'discard') {
        await invoke('delete_recovery_draft', { projectPath, draftId: draft.id }).then(
          () => {
            drafts.closeOffer();
            show(pick('恢复稿已放弃，正式工程未修改', 'The draft was discarded; the project is unchanged'), 'success');
          },
          (error: unknown) => show(pick('放弃恢复稿失败：', 'Failed to discard the draft: ') + error_text(error), 'error'),
        );
      } else if (action === 'save_as') {
        try {
          const target = await choose_project_file({
            kind: 'save',
            title: pick('另存为恢复工程', 'Save as a recovered project'),
            name: recovered_file_name(draft.projectName),
          });
          if (!target) return;
          if (!drafts.isCurrent(taken)) {
            show(pick('工程会话已经变化，未对旧恢复稿执行操作', 'The project session changed; the old draft was left alone'), 'info');
            return;
          }
          const file = is_project_document(target) ? target : `${target}.zarn`;
          const saved = await invoke<{ path?: unknown }>('save_project_as', {
            targetPath: file,
            sourcePath: null,
            xml: draft.workspaceJson,
            code: draft.sourceCode,
            board: draft.board,
            options: draft.options,
            boardPackageId: draft.boardPackageId,
            blockPackageInventory: [],
            ...(draft.buildTarget === null ? {} : { buildTarget: draft.buildTarget }),
          });
          await invoke('delete_recovery_draft', { projectPath, draftId: draft.id });
          drafts.closeOffer();
          const message = pick('恢复稿已保存为新工程，原工程未修改', 'The draft was saved as a new project; the original is unchanged');
          show(message, 'success');
          onOpenProject(typeof saved?.path === 'string' ? saved.path : file, { successNotice: message });
        } catch (error) {
          show(pick('恢复为新工程失败：', 'Failed to save the draft as a new project: ') + error_text(error), 'error');
        }
      } else {
        let state: Record<string, unknown>;
        try {
          state = keptWorkspace(draft.workspaceJson, 'draft');
        } catch (error) {
          await dialogs.alert({ type: 'error', title: pick('恢复稿包含缺失积木', 'The draft holds missing blocks'), message: error_text(error) });
          return;
        }
        const current = capture();
        const packageOf = (fqbn: string, id: string) => id.trim() || fqbn.trim();
        if (!current || draft.board !== current.board.trim() || draft.boardPackageId !== packageOf(current.board, current.boardPackageId)) {
          show(pick('恢复稿绑定的物理板卡包与当前工程不同；请先恢复为新工程并从外部打开。', 'The draft belongs to another board package; save it as a new project and open that instead.'), 'error');
          return;
        }
        try {
          if (!(await restoreKept(draft, state))) {
            show(pick('工程会话已经变化，已停止恢复旧稿', 'The project session changed; the old draft was not restored'), 'info');
            return;
          }
          drafts.closeOffer();
          show(pick('恢复稿已载入当前工作区；正式工程尚未覆盖', 'The draft is in the workspace; the project file is not overwritten yet'), 'success');
        } catch (error) {
          show(pick('恢复失败：', 'Restore failed: ') + error_text(error), 'error');
        }
      }
    } finally {
      setDraftBusy(false);
    }
  };

  useEffect(() => {
    const receiver: LeaveGuard = {
      has_unsaved_work: () => unsaved || (workbench.current?.pending() ?? false),
      leave,
      opening: (name) => show(pick(`正在打开 ${name ?? 'Zarn 工程'}...`, `Opening ${name ?? 'Zarn project'}...`), 'loading'),
    };
    requests.set(receiver);
    return () => requests.clear(receiver);
  }, [requests, unsaved, leave, show, pick]);

  const openAnother = async () => {
    if (!(await leave())) return;
    try {
      const path = await choose_project_file({ kind: 'open', title: pick('打开工程', 'Open project') });
      if (path) onOpenProject(path);
    } catch (error) {
      show(error_text(error), 'error');
    }
  };

  const healthDrawn = healthOpen ? health_dock_drawn_width(healthWidth, window.innerWidth) : 0;
  const codeRange = code_dock_range(main.width, healthDrawn);
  const consoleLimits = console_range(main.height);
  const shownCode = clamp(codeWidth, codeRange);
  const shownConsole = clamp(consoleHeight, consoleLimits);
  const projectName = projectPath.split(/[\\/]/).pop() ?? projectPath;
  const buildTarget: ProjectBuildTarget = {
    board,
    boardPackageId: null,
    coreId: core_of(board),
    coreVersion: null,
    fqbn: fullFqbn,
    options: hardware.resolvedBoardOptions,
    optionsComplete: optionsState === 'ready',
  };

  const toggleHealth = () => {
    if (!healthOpen && health_dock_hides_code_dock(window.innerWidth)) setCodeOpen(false);
    setHealthOpen(!healthOpen);
  };
  const chooseViewMode = (mode: ViewMode) => {
    setViewMode(mode);
    write_setting(k_view_mode_key, mode);
  };

  return (
    <div className="workspace" data-zarn-role="workspace" data-view-mode={viewMode} data-zarn-draft-check={drafts.offerChecked ? 'done' : 'pending'}>
      <WorkspaceHeader
        onBack={onBack}
        projectPath={projectPath}
        projectName={projectName}
        unsaved={unsaved}
        onOpen={() => void openAnother()}
        onSave={() => void save()}
        onSaveAs={() => void saving.saveAs(onOpenProject)}
        onLastWorking={() => setLastWorkingOpen(true)}
        notify={show}
        editorReady={!!liveEditor}
        blocked={blocked}
        onCheckpoints={() => setCheckpointsOpen(true)}
        protectedProject={!!protection}
        onLibraries={() => setLibrariesOpen(true)}
        fullFqbn={fullFqbn}
        missingBoard={openOptions.missingBoard === true}
        viewMode={viewMode}
        build={build}
        activePort={activePort}
        clearCache={clearCache}
        healthOpen={healthOpen}
        toggleHealth={toggleHealth}
        deviceCheck={deviceCheck}
        onDeviceCheck={() => void device_check.start()}
        debugActive={debugRun.active}
        onCompile={() => startBuild('compile')}
        onUpload={() => startBuild('upload')}
        onCancel={() => void runner.cancelActiveBuild()}
        breakpointCount={breakpointCount}
        debugAvailable={sourceMode !== 'source' && activePort !== null && !debugRun.active}
        onDebug={startDebug}
        onViewMode={chooseViewMode}
        consoleOpen={consoleOpen}
        onToggleConsole={() => setConsoleOpen(!consoleOpen)}
        codeOpen={codeOpen}
        onToggleCode={() => setCodeOpen(!codeOpen)}
        onExport={setExportDialog}
        skin={skin}
        onSkin={chooseSkin}
        onSettings={() => setSettingsOpen(true)}
      />
      <div ref={mainRef} className="workspace-main" style={{ gridTemplateRows: consoleOpen ? `1fr ${shownConsole}px` : '1fr' }}>
        <div ref={setStageFrame} className={`stage-frame${sourceMode === 'source' ? ' source-active' : ''}`}>
          <Workbench
            ref={workbench}
            projectPath={projectPath}
            stageWidth={main.width}
            disabled={blocked || largeLoad !== null}
            dark={resolvedTheme === 'dark'}
            onBuild={() => startBuild('compile')}
            onActive={setFileOpen}
          />
          <BlockStage fqbn={fullFqbn} toolbox={toolbox} label={t('editor:blockDock.title')} onCode={setCode} onReady={onEditor} />
          <DebugPanel
            state={debugRun}
            locate={(blockId) => editor.current?.workspace.centerOnBlock(blockId)}
            label={(blockId) => editor.current?.workspace.getBlockById(blockId)?.toString() ?? blockId}
          />
          {!fileOpen && (
            <ModeTabs
              editor={liveEditor}
              mode={sourceMode}
              disabled={blocked || largeLoad !== null}
              onSwitch={(next) => {
                workbench.current?.showMain();
                setHealthOpen(false);
                // The code dock makes way for the source editor and comes back with the blocks.
                if (next === 'source') codeShownBeforeSource.current = codeOpen;
                setCodeOpen(next === 'blocks' && codeShownBeforeSource.current);
              }}
              notify={show}
            />
          )}
          {sourceMode === 'source' && liveEditor && sourceRecord && (
            <SketchPane
              editor={liveEditor}
              record={sourceRecord}
              readOnly={blocked || largeLoad !== null}
              unsaved={unsaved}
              dark={resolvedTheme === 'dark'}
              target={buildTarget}
              diagnostics={k_no_log_diagnostics}
              reveal={sourceReveal}
              onSave={() => void save()}
              onBuild={() => startBuild('compile')}
              onTarget={setActiveBoard}
              notify={show}
            />
          )}
          {sourceMode !== 'source' && !blocked && (
            <button type="button" className="button ai-open-button" title={pick('AI 积木助手', 'AI assistant')} data-zarn-role="ai-open" onClick={() => setAiIntent(aiIntent ? null : { id: new_run_id(), kind: 'generate' })}>
              AI
            </button>
          )}
          {/* The block tools stay out of the source editor's way. */}
          <ToolboxSearch editor={liveEditor} locale={blockLocale} disabled={blocked || sourceMode === 'source'} />
          <FlyoutHeader editor={liveEditor} stage={stageFrame} hidden={blocked || sourceMode === 'source'} />
          <BlockDock editor={liveEditor} locale={blockLocale} skin={skin} disabled={blocked || sourceMode === 'source'} notify={(text, kind) => show(text, kind)} />
          {/* Over the editing surface, never over the console dock's last lines. */}
          <NoticeView notice={notice} />
          {protection && (
            <ProtectionScreen
              inspection={protection}
              projectName={projectName}
              projectPath={projectPath}
              onRecheck={() => void loadProject()}
              onOpenLibraries={() => setLibrariesOpen(true)}
              notify={(text, kind) => show(text, kind)}
            />
          )}
          {largeLoad && <LargeLoadDialog progress={largeLoad} onCancel={() => largeLoadRun.current?.abort()} />}
          {loadFailed && (
            <p className="load-failure notice error" role="alert">
              {pick(
                '工程数据无法安全解析。Zarn 已停止载入并禁止覆盖保存；原工程文件保持不变。',
                'The project data cannot be read safely. Zarn stopped loading and forbids overwriting saves; the original file is unchanged.',
              )}
            </p>
          )}
        </div>
        {codeOpen && sourceMode !== 'source' && (
          <CodeDockAside
            width={shownCode}
            range={codeRange}
            onResize={setCodeWidth}
            code={code}
            dark={resolvedTheme === 'dark'}
            target={buildTarget}
            onClose={() => setCodeOpen(false)}
            notify={show}
          />
        )}
        {healthOpen && (
          <HealthDock
            healthDrawn={healthDrawn}
            healthWidth={healthWidth}
            setHealthWidth={setHealthWidth}
            deviceReport={deviceCheck.report}
            resourceReport={resourceReport}
            locateBlock={locateBlock}
            pinReport={pinReport}
            pins={boardPinLists.find((list) => list.fqbn === board)?.pins ?? []}
            displayOptions={displayOptions}
            viewMode={viewMode}
            compiling={build.compiling}
            fullFqbn={fullFqbn}
            rescanPorts={rescanPorts}
            showResources={() => setHealthOpen(true)}
            // The assistant works on blocks only.
            askAi={
              sourceMode === 'source'
                ? undefined
                : (issue) => setAiIntent({ id: new_run_id(), kind: 'repair', blockId: issue.blockContext?.blockId, diagnostic: issue.rawDiagnostic })
            }
          />
        )}
        {aiIntent && sourceMode !== 'source' && (
          <AiPanel
            projectKey={`file:${projectPath}`}
            intent={aiIntent}
            folderProject={!is_project_document(projectPath)}
            board={fullFqbn}
            port={activePort ?? ''}
            workspace={liveEditor?.workspace ?? null}
            candidateTarget={{
              boardPackageId: packageId,
              coreVersion: hardware.installedCoreVersions[core_of(board)] ?? '',
              optionsComplete: optionsState === 'ready',
              projectPath,
            }}
            disabled={blocked || build.compiling || debugRun.active}
            takeCheckpoint={takeCheckpoint}
            sourcesPending={() => workbench.current?.pending() ?? false}
            runBuild={(isUpload, options) => runner.startBuild(isUpload, options)}
            onClose={() => setAiIntent(null)}
          />
        )}
        {consoleOpen && (
          <ConsoleDock
            shownConsole={shownConsole}
            consoleLimits={consoleLimits}
            setConsoleHeight={setConsoleHeight}
            mainHeight={main.height}
            consoleTab={consoleTab}
            setConsoleTab={setConsoleTab}
            runner={runner}
            lastRunId={build.lastRunId}
            compiling={build.compiling}
            compileContext={() => compileContext.current}
            sketchName={sketch_display_name(projectPath)}
            locateBlock={locateBlock}
            onLocateLine={sourceMode === 'source' ? (line, column) => setSourceReveal({ line, column, sequence: Date.now() }) : undefined}
            code={'code' in code ? code.code : ''}
            notify={show}
          />
        )}
      </div>
      <ProgressOverlay runner={runner} />
      {leaveQuestion.dialog}
      {checkpointsOpen && (
        <CheckpointDialog
          projectPath={projectPath}
          takeCheckpoint={takeCheckpoint}
          restore={restoreCheckpoint}
          onClose={() => setCheckpointsOpen(false)}
          notify={show}
        />
      )}
      {lastWorkingOpen && (
        <LastWorkingDialog
          projectPath={projectPath}
          port={activePort}
          building={build.compiling}
          serial={serial_handoff}
          log={(line) => {
            runner.appendLog(as_line(runner.log.text, line));
            setConsoleTab('log');
          }}
          notify={show}
          restoreProject={restoreCheckpoint}
          protect={() => takeCheckpoint('before_restore')}
          coreVersions={hardware.installedCoreVersions}
          current={currentVersionState}
          streamedLog={() => runner.log.text}
          onClose={() => setLastWorkingOpen(false)}
        />
      )}
      {exportDialog === 'diagnostic' && (
        <DiagnosticDialog services={exportServices} installedCores={hardware.installedCoreVersions} notify={show} onClose={() => setExportDialog(null)} />
      )}
      {exportDialog === 'acceptance' && (
        <AcceptanceDialog services={exportServices} language={isEnglish ? 'en-US' : 'zh-CN'} notify={show} onClose={() => setExportDialog(null)} />
      )}
      {drafts.offer && (
        <DraftDialog
          draft={drafts.offer.draft}
          current={drafts.offer.current}
          busy={draftBusy}
          editor={liveEditor?.workspace ?? null}
          onAction={(action) => void onDraftAction(action)}
        />
      )}
      {settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} onSkin={chooseSkin} skinDisabled={blocked} />}
      {librariesOpen && (
        <LibraryManager
          onClose={() => {
            setLibrariesOpen(false);
            setPackageRevision((revision) => revision + 1);
          }}
          notify={show}
          projectPath={projectPath}
          blockPackageImport={project_package_importer({
            board,
            packageId,
            projectPath,
            storedWorkspace: protection?.rawWorkspace.serialized,
            capture,
            pick,
            onLoaded: setPackages,
            onMigrated: () => onOpenProject(projectPath),
          })}
        />
      )}
    </div>
  );
}
