// The editing stage and the docks around it: the generated code, the health panel, the AI assistant and
// the console.
import { is_project_document } from '../../core/project_save/saved_state';
import { new_run_id } from '../../core/build_run/build_input';
import { sketch_display_name } from '../../core/build_run/key_errors';
import { AiPanel } from '../ai/ai_panel';
import { CodeDockAside } from './code_dock_aside';
import { ConsoleDock } from './console_dock';
import { HealthDock } from './health_dock';
import { WorkspaceStage } from './workspace_stage';
import type { WorkspacePage } from './workspace_page';
import { text_of_board } from '../../core/board_text/board_text';

export function WorkspaceMain({ page }: { page: WorkspacePage }) {
  const { ws, layout, session, builds, code, sourceMode, ai, pins, looks } = page;
  const { projectPath, editor, liveEditor, notify: show } = ws;
  const { board, packageId, fullBoard, coreId, port: activePort, hardware, optionsState } = ws.target;
  const { loading, blocked } = session;
  const { runner, build } = builds;
  const { debugRun } = builds.debugging;
  const workspace = liveEditor?.workspace ?? null;
  return (
    <div ref={layout.mainRef} className="workspace-main" style={{ gridTemplateRows: layout.consoleOpen ? `1fr ${layout.shownConsole}px` : '1fr' }}>
      <WorkspaceStage
        projectPath={projectPath}
        projectName={page.projectName}
        stageWidth={layout.main.width}
        editor={editor}
        liveEditor={liveEditor}
        sourceRecord={page.sourceRecord}
        workbench={page.workbench}
        fullBoard={fullBoard}
        toolbox={page.toolbox}
        onCode={page.setCode}
        onEditor={loading.onEditor}
        blocked={blocked}
        largeLoad={loading.largeLoad}
        loadFailed={loading.loadFailed}
        protection={loading.protection}
        dark={looks.dark}
        unsaved={session.unsaved}
        target={page.buildTarget}
        reveal={page.sourceReveal}
        debugRun={debugRun}
        blockLocale={page.blockLocale}
        skin={looks.skin}
        notice={ws.notices.notice}
        notify={show}
        onModeSwitch={layout.modeSwitched}
        onSave={() => void session.saving.save()}
        onBuild={() => builds.startBuild('compile')}
        onTarget={hardware.setActiveBoard}
        onAi={() => ai.setIntent(ai.intent ? null : { id: new_run_id(), kind: 'generate' })}
        onRecheck={() => void loading.loadProject()}
        onOpenLibraries={() => page.dialogs.setLibrariesOpen(true)}
        onCancelLargeLoad={loading.cancelLargeLoad}
      />
      {layout.codeOpen && sourceMode !== 'source' && (
        <CodeDockAside
          width={layout.shownCode}
          range={layout.codeRange}
          onResize={layout.setCodeWidth}
          code={code}
          dark={looks.dark}
          target={page.buildTarget}
          onClose={() => layout.setCodeOpen(false)}
          notify={show}
        />
      )}
      {layout.healthOpen && (
        <HealthDock
          healthDrawn={layout.healthDrawn}
          healthWidth={layout.healthWidth}
          setHealthWidth={layout.setHealthWidth}
          deviceReport={builds.deviceCheck.report}
          resourceReport={builds.resources.resourceReport}
          locateBlock={page.locateBlock}
          pinReport={pins.pinReport}
          pins={pins.boardPinLists.find((list) => list.fqbn === text_of_board(board))?.pins ?? []}
          displayOptions={ws.target.displayOptions}
          viewMode={layout.viewMode}
          compiling={build.compiling}
          fullBoard={fullBoard}
          rescanPorts={builds.rescanPorts}
          showResources={() => layout.setHealthOpen(true)}
          // The assistant works on blocks only.
          askAi={
            sourceMode === 'source'
              ? undefined
              : (issue) => ai.setIntent({ id: new_run_id(), kind: 'repair', blockId: issue.blockContext?.blockId, diagnostic: issue.rawDiagnostic })
          }
        />
      )}
      {ai.intent && sourceMode !== 'source' && (
        <AiPanel
          projectKey={`file:${projectPath}`}
          intent={ai.intent}
          folderProject={!is_project_document(projectPath)}
          board={fullBoard}
          port={activePort ?? ''}
          workspace={workspace}
          candidateTarget={{
            boardPackageId: packageId,
            coreVersion: hardware.installedCoreVersions[coreId] ?? '',
            optionsComplete: optionsState === 'ready',
            projectPath,
          }}
          disabled={blocked || build.compiling || debugRun.active}
          takeCheckpoint={page.restores.takeCheckpoint}
          sourcesPending={() => page.workbench.current?.pending() ?? false}
          runBuild={(isUpload, options) => runner.startBuild(isUpload, options)}
          onClose={() => ai.setIntent(null)}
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
          compileContext={() => builds.compile.compileContext.current}
          sketchName={sketch_display_name(projectPath)}
          locateBlock={page.locateBlock}
          onLocateLine={sourceMode === 'source' ? (line, column) => page.setSourceReveal({ line, column, sequence: Date.now() }) : undefined}
          code={'code' in code ? code.code : ''}
          notify={show}
        />
      )}
    </div>
  );
}
