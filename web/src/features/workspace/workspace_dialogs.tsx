// The project page's dialogs: checkpoints, the last working version, the export dialogs, a recovery
// draft's offer, the settings and the library manager.
import { as_line } from '../../core/build_run/build_log';
import { AcceptanceDialog } from '../export/acceptance_dialog';
import { DiagnosticDialog } from '../export/diagnostic_dialog';
import { LibraryManager } from '../libraries/library_manager';
import { CheckpointDialog } from '../safety/checkpoint_dialog';
import { DraftDialog } from '../safety/draft_dialog';
import { LastWorkingDialog } from '../safety/last_working_dialog';
import { SettingsDialog } from '../settings/settings_dialog';
import { serial_handoff } from '../build/serial_handoff';
import { project_package_importer } from './project_package_import';
import type { WorkspacePage } from './workspace_page';
import { text_of_board } from '../../core/board_text/board_text';

export function WorkspaceDialogs({ page }: { page: WorkspacePage }) {
  const { ws, dialogs, builds, restores, session, layout, blockPackages } = page;
  const { projectPath, notify: show, t, english: isEnglish, liveEditor } = ws;
  const { board, packageId, port: activePort, hardware } = ws.target;
  const { runner, build } = builds;
  const { takeCheckpoint } = restores;
  const { drafts } = session;
  return (
    <>
      {dialogs.checkpointsOpen && (
        <CheckpointDialog
          projectPath={projectPath}
          takeCheckpoint={takeCheckpoint}
          restore={restores.restoreCheckpoint}
          onClose={() => dialogs.setCheckpointsOpen(false)}
          notify={show}
        />
      )}
      {dialogs.lastWorkingOpen && (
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
          restoreProject={restores.restoreLastWorkingProject}
          protect={() => takeCheckpoint('before_restore')}
          coreVersions={hardware.installedCoreVersions}
          current={builds.currentVersionState}
          streamedLog={() => runner.log.text}
          onClose={() => dialogs.setLastWorkingOpen(false)}
        />
      )}
      {dialogs.exportDialog === 'diagnostic' && (
        <DiagnosticDialog
          services={builds.exportServices}
          language={isEnglish ? 'en-US' : 'zh-CN'}
          installedCores={hardware.installedCoreVersions}
          notify={show}
          onClose={() => dialogs.setExportDialog(null)}
        />
      )}
      {dialogs.exportDialog === 'acceptance' && (
        <AcceptanceDialog services={builds.exportServices} language={isEnglish ? 'en-US' : 'zh-CN'} notify={show} onClose={() => dialogs.setExportDialog(null)} />
      )}
      {drafts.offer && (
        <DraftDialog
          draft={drafts.offer.draft}
          current={drafts.offer.current}
          busy={page.draftActions.draftBusy}
          editor={liveEditor?.workspace ?? null}
          onAction={(action) => void page.draftActions.onDraftAction(action)}
        />
      )}
      {dialogs.settingsOpen && <SettingsDialog onClose={() => dialogs.setSettingsOpen(false)} onSkin={page.looks.chooseSkin} skinDisabled={session.blocked} />}
      {dialogs.librariesOpen && (
        <LibraryManager
          onClose={() => {
            dialogs.setLibrariesOpen(false);
            blockPackages.reload();
          }}
          notify={show}
          projectPath={projectPath}
          blockPackageImport={project_package_importer({
            board: text_of_board(board),
            packageId,
            projectPath,
            storedWorkspace: session.loading.protection?.rawWorkspace.serialized,
            capture: session.capture,
            t,
            onLoaded: blockPackages.setPackages,
            onMigrated: () => page.onOpenProject(projectPath),
          })}
        />
      )}
    </>
  );
}
