// The frame of the project page: header groups, the editing stage and the docks around it. Each concern
// lives in a hook or view of its own beside this file; here they are wired to one another.
import * as Blockly from 'blockly/core';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { run_leave_check } from '../../core/project_open/leave_check';
import type { ReceiverSlot } from '../../core/project_open/open_queue';
import { choose_project_file } from '../app/folder_browser';
import { is_project_document, json_text } from '../../core/project_save/saved_state';
import { useDialogs } from '../../components/dialog';
import { useFocusPlace, type FocusHandover } from '../../components/focus_place';
import { LibraryManager } from '../libraries/library_manager';
import { WorkspaceHeader } from './workspace_header';
import { WorkspaceStage } from './workspace_stage';
import { ConsoleDock } from './console_dock';
import { CodeDockAside } from './code_dock_aside';
import { HealthDock } from './health_dock';
import { project_package_importer } from './project_package_import';
import { inventory_refreshing } from './package_preload';
import { is_english } from '../../i18n/i18n';
import { write_setting } from '../../storage';
import type { OpenOptions } from '../app/open_options';
import { toolboxXml } from '../../blocks/catalogue';
import type { BlockEditor } from '../../blocks/editor/block_editor';
import type { UiLocale } from '../../core/locale/locale';
import type { ProjectBuildTarget } from '../../core/source_mode/board_header';
import { storedSkin, useBlockLocale, type CodeResult, k_workspace_hook } from './block_stage';
import { useHardware } from '../boards/hardware_context';
import { useNotices } from './notices';
import { skin_name } from '../settings/skin_cards';
import { AiPanel } from '../ai/ai_panel';
import type { AiIntent } from '../../core/ai/intent';
import { k_skin_key, type SkinId } from '../../core/workspace/skins';
import { useTheme } from '../../theme';
import { fqbn_options, full_fqbn } from '../../core/boards/board_options';
import { build_options_state } from '../../core/boards/hardware_state';
import { useProjectSaving } from '../app/project_saving';
import { plain_sketch, useSourceRecord } from '../source/sketch_pane';
import type { Reveal } from '../source/source_editor';
import { sketch_display_name } from '../../core/build_run/key_errors';
import { source_store } from '../source/source_store';
import type { WorkbenchHandle } from '../source/workbench';
import { useUnsavedChangesQuestion } from '../app/unsaved_changes_dialog';
import { SettingsDialog } from '../settings/settings_dialog';
import { as_line } from '../../core/build_run/build_log';
import { serial_handoff } from '../build/serial_handoff';
import { ProgressOverlay } from '../build/progress_overlay';
import { new_run_id } from '../../core/build_run/build_input';
import { error_text } from '../../core/commands/error_text';
import { mark_session_result_dirty, remember_session_result } from '../dashboard/session_results_store';
import { build_reports, useProjectBuildReports } from '../build_report/build_reports';
import { usePortRescan } from '../build_report/build_report_panels';
import { captured_state, type CapturedState } from '../../core/recovery/recovery_state';
import { useRecoveryDrafts } from '../safety/recovery_drafts';
import { DraftDialog } from '../safety/draft_dialog';
import { CheckpointDialog } from '../safety/checkpoint_dialog';
import { LastWorkingDialog } from '../safety/last_working_dialog';
import { AcceptanceDialog } from '../export/acceptance_dialog';
import { DiagnosticDialog } from '../export/diagnostic_dialog';
import { attach_device_check_shell, device_check, guard_serial_console, useDeviceCheck } from '../device_health/device_check';
import { platform_of_board_text } from '../../core/board_text/board_text';
import { useDockLayout } from './use_dock_layout';
import { useBlockPackages } from './use_block_packages';
import { usePinPreflight } from './use_pin_preflight';
import { useProjectLoading } from './use_project_loading';
import { useBackgroundBuilds, useCompileContext, useWorkspaceBuild } from './use_workspace_build';
import { useResourceCheck } from './use_resource_check';
import { useExportServices } from './use_export_services';
import { useBlockDebugging } from './use_block_debugging';
import { useRestores } from './use_restores';

export type LeaveReason = 'back' | 'open' | 'close';

/** What the shell asks the workspace before the project goes away. */
export interface LeaveGuard {
  has_unsaved_work(): boolean;
  leave(reason: LeaveReason): Promise<boolean>;
  /** Says which project replaces this one while it loads. */
  opening(name: string | null): void;
}

export function Workspace({
  projectPath,
  openOptions,
  requests,
  onBack,
  onOpenProject,
  focusHandover,
}: {
  projectPath: string;
  openOptions: OpenOptions;
  requests: ReceiverSlot<LeaveGuard>;
  onBack: () => void;
  /** Opens another project; the leave check has already passed. */
  onOpenProject: (path: string, options?: OpenOptions) => void;
  /** Where the focus was in the workspace this one replaces (the header's Open project, say). */
  focusHandover: FocusHandover;
}) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const dialogs = useDialogs();
  const alert = (title: string, message: string) => dialogs.alert({ type: 'error', title, message });
  const { notice, show, hide } = useNotices();
  const root = useRef<HTMLDivElement>(null);
  useFocusPlace(root, focusHandover);
  useEffect(() => {
    if (openOptions.successNotice) show(openOptions.successNotice, 'success');
  }, [openOptions.successNotice, show]);
  const hardware = useHardware();
  const { activePort, connectDevice, activeBoard: board, activeBoardPackageId: packageId, boardOptions, setActiveBoard, setBoardOptions } = hardware;
  const [aiIntent, setAiIntent] = useState<AiIntent | null>(null);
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
  const editor = useRef<BlockEditor | null>(null);
  const [liveEditor, setLiveEditor] = useState<BlockEditor | null>(null);
  const blockLocale = useBlockLocale();
  const { resolvedTheme } = useTheme();
  const [skin, setSkin] = useState<SkinId>(storedSkin);
  // Every built-in skin uses the same renderer: a change only applies the new theme.
  const chooseSkin = (next: SkinId) => {
    write_setting(k_skin_key, next);
    setSkin(next);
    editor.current?.setTheme(next, resolvedTheme);
    show(t('editor:workspace.blockSkinChangedTo', { skinName: skin_name(next, t) }), 'success');
  };
  const { pinReport, setPinReport, boardPinLists, preflight } = usePinPreflight(editor, board, fullFqbn, displayOptions);
  const blockPackages = useBlockPackages(board, packageId, blockLocale);
  const { packages } = blockPackages;
  // The save state reads the load state and is made after it; its load callback comes through this ref.
  const savingLoaded = useRef<ReturnType<typeof useProjectSaving>['loaded']>(() => undefined);
  // The recovery drafts are made after the load state too; a load holds them through this ref.
  const draftsLoading = useRef(<T,>(load: () => Promise<T>) => load());
  const loading = useProjectLoading({
    editor,
    setLiveEditor,
    projectPath,
    openOptions,
    shownBoard,
    setActiveBoard,
    setBoardOptions,
    setPackages: blockPackages.setPackages,
    loaded: savingLoaded,
    whileLoading: draftsLoading,
    show,
    t,
  });
  const { blocked } = loading;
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
      setPinReport(preflight('code' in result ? result.code : ''));
    },
    [preflight],
  );
  const locateBlock = (id: string) => {
    const workspace = editor.current?.workspace;
    const block = workspace?.getBlockById(id);
    if (!workspace || !block) return;
    workspace.centerOnBlock(id);
    // Focus makes the block the selected one; select() alone only draws it so.
    Blockly.getFocusManager().focusNode(block);
  };
  const extensionsXml = packages?.fqbn === board ? packages.toolboxXml : '';
  const toolbox = useCallback((locale: UiLocale) => toolboxXml(board, locale, extensionsXml), [board, extensionsXml]);
  const sourceRecord = useSourceRecord(liveEditor);
  const layout = useDockLayout(aiIntent !== null && sourceRecord?.mode !== 'source');
  const background = useBackgroundBuilds({
    editorUp: !!liveEditor && !loading.loadFailed,
    optionsState,
    board,
    packageId,
    fullFqbn,
    code: sourceRecord?.mode === 'source' ? sourceRecord.code : 'code' in code ? code.code : '',
    port: activePort,
    notify: show,
    showLog: layout.showLog,
  });
  const sourceMode = sourceRecord?.mode ?? 'blocks';
  // The place a build log line asks the source editor to show.
  const [sourceReveal, setSourceReveal] = useState<Reveal | null>(null);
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
        : { items: [], error: inventory_refreshing() },
    board,
    options: boardOptions,
    blocked,
    notify: show,
    alert,
    saveSources,
    onSaved: (path) => draftsSaved.current(path),
  });
  savingLoaded.current = saving.loaded;
  const leaveQuestion = useUnsavedChangesQuestion();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [librariesOpen, setLibrariesOpen] = useState(false);
  const [checkpointsOpen, setCheckpointsOpen] = useState(false);
  const [lastWorkingOpen, setLastWorkingOpen] = useState(false);
  const [exportDialog, setExportDialog] = useState<'diagnostic' | 'acceptance' | null>(null);
  const unsaved = saving.unsaved;
  const unsavedNow = useRef(unsaved);
  unsavedNow.current = unsaved;
  const fqbnNow = useRef(fullFqbn);
  fqbnNow.current = fullFqbn;
  /** The state the safety nets keep; null before the editor is up. */
  const capture = useCallback((): CapturedState | null => captured_state(saving.checkpointInput(''), fqbnNow.current), [saving.checkpointInput]);
  const drafts = useRecoveryDrafts({
    projectPath,
    loadGeneration: saving.loadGeneration,
    capture,
    dirty: () => unsavedNow.current,
    protectedProject: blocked,
  });
  draftsSaved.current = (path) => void drafts.saved(path);
  draftsLoading.current = drafts.whileLoading;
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
  const compile = useCompileContext(editor);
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
  const workspaceText = () => {
    try {
      return json_text(editor.current?.save() ?? {});
    } catch {
      return null;
    }
  };
  const openHealth = () => layout.setHealthOpen(true);
  const { resourceCheck, resourceReport } = useResourceCheck({
    editor,
    code,
    board,
    packageId,
    fullFqbn,
    boards: hardware.availableBoards,
    packages,
    english: isEnglish,
    workspaceText,
    openHealth,
  });
  const { runner, build, startBuild } = useWorkspaceBuild({
    editor,
    projectPath,
    openGeneration: loading.openGeneration,
    board,
    packageId,
    fullFqbn,
    coreVersions: hardware.installedCoreVersions,
    droppedOptions: hardware.droppedBoardOptions,
    port: activePort,
    sourceRecord,
    blocked,
    missingBoard: openOptions.missingBoard === true,
    optionsState,
    savedOptions: boardOptions,
    packages,
    loading: loading.largeLoad !== null,
    checkpointInput: saving.checkpointInput,
    t,
    english: isEnglish,
    notify: show,
    showLog: layout.showLog,
    showSerial: layout.showSerial,
    openHealth,
    preflight,
    setPinReport,
    resourceCheck,
    workbench,
    workspaceText,
    compile,
    background,
  });
  const deviceCheck = useDeviceCheck();
  const { exportServices, currentVersionState } = useExportServices({
    projectPath,
    capture,
    now: { board, packageId, fullFqbn, boardOptions, deviceReport: deviceCheck.report, pinReport, port: activePort, cores: hardware.installedCoreVersions, boards: hardware.availableBoards },
    buildRunner: background.buildRunner,
    compileContext: compile.compileContext,
  });
  const deviceCheckShell = useRef({ fqbn: fullFqbn, port: activePort, building: false });
  deviceCheckShell.current = { fqbn: fullFqbn, port: activePort, building: build.compiling || build.preparing };
  useEffect(() => {
    const stopShell = attach_device_check_shell({
      selection: () => ({ fqbn: deviceCheckShell.current.fqbn, port: deviceCheckShell.current.port }),
      building: () => deviceCheckShell.current.building,
      notify: show,
      openHealthPanel: () => layout.setHealthOpen(true),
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
  const { debugRun, breakpointCount, startDebug } = useBlockDebugging({
    editor,
    liveEditor,
    notify: show,
    openAi: setAiIntent,
    sourceMode: sourceMode === 'source',
    building: build.compiling || build.preparing,
    selectedPort: activePort,
    fqbn: fullFqbn,
    runner,
  });
  // Builds queued while the saved options are verified start (or are dropped) once they resolve.
  useEffect(() => {
    if (optionsState !== 'loading') runner.optionsSettled(optionsState, fullFqbn, packageId);
  }, [optionsState, fullFqbn, packageId, runner]);
  useEffect(() => {
    const hook = (window as unknown as Record<string, Record<string, unknown> | undefined>)[k_workspace_hook];
    if (hook) Object.assign(hook, { build: runner, selectPort: connectDevice, setBoardOptions });
  }, [liveEditor, runner, connectDevice, setBoardOptions]);
  const { restoring, takeCheckpoint, restoreCheckpoint, restoreLastWorkingProject, draftBusy, onDraftAction } = useRestores({
    editor,
    projectPath,
    board,
    packageId,
    boardOptionsStatus: hardware.boardOptionsStatus,
    blocked,
    compiling: build.compiling,
    capture,
    drafts,
    saving,
    setActiveBoard,
    setBoardOptions,
    alert,
    show,
    t,
    onOpenProject,
  });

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

  useEffect(() => {
    const receiver: LeaveGuard = {
      has_unsaved_work: () => unsaved || (workbench.current?.pending() ?? false),
      leave,
      opening: (name) => show(t('editor:workspace.opening', { value: name ?? t('editor:workspace.zarnProject') }), 'loading'),
    };
    requests.set(receiver);
    return () => requests.clear(receiver);
  }, [requests, unsaved, leave, show, t]);

  const openAnother = async () => {
    if (!(await leave())) return;
    try {
      const path = await choose_project_file({ kind: 'open', title: t('editor:workspace.openProject') });
      if (path) onOpenProject(path);
    } catch (error) {
      show(error_text(error), 'error');
    }
  };

  const projectName = projectPath.split(/[\\/]/).pop() ?? projectPath;
  const buildTarget: ProjectBuildTarget = {
    board,
    boardPackageId: null,
    coreId: platform_of_board_text(board),
    coreVersion: hardware.installedCoreVersions[platform_of_board_text(board)] ?? null,
    fqbn: fullFqbn,
    options: hardware.resolvedBoardOptions,
    optionsComplete: optionsState === 'ready',
  };

  return (
    <div ref={root} className="workspace" data-zarn-role="workspace" data-view-mode={layout.viewMode} data-zarn-draft-check={drafts.offerChecked ? 'done' : 'pending'}>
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
        protectedProject={!!loading.protection}
        onLibraries={() => setLibrariesOpen(true)}
        fullFqbn={fullFqbn}
        missingBoard={openOptions.missingBoard === true}
        viewMode={layout.viewMode}
        build={build}
        activePort={activePort}
        clearCache={background.clearCache}
        healthOpen={layout.healthOpen}
        toggleHealth={layout.toggleHealth}
        deviceCheck={deviceCheck}
        onDeviceCheck={() => void device_check.start()}
        debugActive={debugRun.active}
        onCompile={() => startBuild('compile')}
        onUpload={() => startBuild('upload')}
        onCancel={() => void runner.cancelActiveBuild()}
        breakpointCount={breakpointCount}
        debugAvailable={sourceMode !== 'source' && activePort !== null && !debugRun.active}
        onDebug={startDebug}
        onViewMode={layout.chooseViewMode}
        consoleOpen={layout.consoleOpen}
        onToggleConsole={() => layout.setConsoleOpen(!layout.consoleOpen)}
        codeOpen={layout.codeOpen}
        onToggleCode={() => {
          if (layout.codeGivesWay) setAiIntent(null);
          layout.setCodeOpen(!layout.codeOpen);
        }}
        onExport={setExportDialog}
        skin={skin}
        onSkin={chooseSkin}
        onSettings={() => setSettingsOpen(true)}
      />
      <div ref={layout.mainRef} className="workspace-main" style={{ gridTemplateRows: layout.consoleOpen ? `1fr ${layout.shownConsole}px` : '1fr' }}>
        <WorkspaceStage
          projectPath={projectPath}
          projectName={projectName}
          stageWidth={layout.main.width}
          editor={editor}
          liveEditor={liveEditor}
          sourceRecord={sourceRecord}
          workbench={workbench}
          fullFqbn={fullFqbn}
          toolbox={toolbox}
          onCode={setCode}
          onEditor={loading.onEditor}
          blocked={blocked}
          largeLoad={loading.largeLoad}
          loadFailed={loading.loadFailed}
          protection={loading.protection}
          dark={resolvedTheme === 'dark'}
          unsaved={unsaved}
          target={buildTarget}
          reveal={sourceReveal}
          debugRun={debugRun}
          blockLocale={blockLocale}
          skin={skin}
          notice={notice}
          notify={show}
          onModeSwitch={layout.modeSwitched}
          onSave={() => void save()}
          onBuild={() => startBuild('compile')}
          onTarget={setActiveBoard}
          onAi={() => setAiIntent(aiIntent ? null : { id: new_run_id(), kind: 'generate' })}
          onRecheck={() => void loading.loadProject()}
          onOpenLibraries={() => setLibrariesOpen(true)}
          onCancelLargeLoad={loading.cancelLargeLoad}
        />
        {layout.codeOpen && sourceMode !== 'source' && (
          <CodeDockAside
            width={layout.shownCode}
            range={layout.codeRange}
            onResize={layout.setCodeWidth}
            code={code}
            dark={resolvedTheme === 'dark'}
            target={buildTarget}
            onClose={() => layout.setCodeOpen(false)}
            notify={show}
          />
        )}
        {layout.healthOpen && (
          <HealthDock
            healthDrawn={layout.healthDrawn}
            healthWidth={layout.healthWidth}
            setHealthWidth={layout.setHealthWidth}
            deviceReport={deviceCheck.report}
            resourceReport={resourceReport}
            locateBlock={locateBlock}
            pinReport={pinReport}
            pins={boardPinLists.find((list) => list.fqbn === board)?.pins ?? []}
            displayOptions={displayOptions}
            viewMode={layout.viewMode}
            compiling={build.compiling}
            fullFqbn={fullFqbn}
            rescanPorts={rescanPorts}
            showResources={() => layout.setHealthOpen(true)}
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
              coreVersion: hardware.installedCoreVersions[platform_of_board_text(board)] ?? '',
              optionsComplete: optionsState === 'ready',
              projectPath,
            }}
            disabled={blocked || build.compiling || debugRun.active}
            takeCheckpoint={takeCheckpoint}
            sourcesPending={() => workbench.current?.pending() ?? false}
            runBuild={(isUpload, options) => runner.startBuild(isUpload, options)}
            onClose={() => setAiIntent(null)}
            range={layout.aiRange}
          />
        )}
        {layout.consoleOpen && (
          <ConsoleDock
            shownConsole={layout.shownConsole}
            consoleLimits={layout.consoleLimits}
            setConsoleHeight={layout.setConsoleHeight}
            mainHeight={layout.main.height}
            consoleTab={layout.consoleTab}
            setConsoleTab={layout.setConsoleTab}
            runner={runner}
            lastRunId={build.lastRunId}
            compiling={build.compiling}
            compileContext={() => compile.compileContext.current}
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
            layout.setConsoleTab('log');
          }}
          notify={show}
          restoreProject={restoreLastWorkingProject}
          protect={() => takeCheckpoint('before_restore')}
          coreVersions={hardware.installedCoreVersions}
          current={currentVersionState}
          streamedLog={() => runner.log.text}
          onClose={() => setLastWorkingOpen(false)}
        />
      )}
      {exportDialog === 'diagnostic' && (
        <DiagnosticDialog services={exportServices} language={isEnglish ? 'en-US' : 'zh-CN'} installedCores={hardware.installedCoreVersions} notify={show} onClose={() => setExportDialog(null)} />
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
            blockPackages.reload();
          }}
          notify={show}
          projectPath={projectPath}
          blockPackageImport={project_package_importer({
            board,
            packageId,
            projectPath,
            storedWorkspace: loading.protection?.rawWorkspace.serialized,
            capture,
            t,
            onLoaded: blockPackages.setPackages,
            onMigrated: () => onOpenProject(projectPath),
          })}
        />
      )}
    </div>
  );
}
