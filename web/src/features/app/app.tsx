// The application shell: which page the main window shows, the close protection and the
// project-file drop; in the console window only the serial console.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { subscribe } from '../../bridge/ipc';
import { windows } from '../../bridge/shell';
import { DialogProvider, useDialogs } from '../../components/dialog';
import { ErrorBoundary } from '../../components/error_boundary';
import { useTheme } from '../../theme';
import { BoardSelector } from '../boards/board_selector';
import { Dashboard } from '../dashboard/dashboard';
import { ConsoleView } from '../serial/console_view';
import { Workspace, type LeaveGuard } from '../workspace/workspace';
import { DropOverlay, type DropNotice } from './drop_overlay';

export type Page = 'dashboard' | 'board-selector' | 'workspace';

export interface OpenOptions {
  forcedBoard?: string;
  forcedBoardPackageId?: string;
  missingBoard?: boolean;
  openProjectCheck?: boolean;
}

function MainShell() {
  const { t } = useTranslation();
  const dialogs = useDialogs();
  const [page, setPage] = useState<Page>('dashboard');
  const [projectPath, setProjectPath] = useState<string | null>(null);
  const [, setOpenOptions] = useState<OpenOptions>({});
  const [dropNotice, setDropNotice] = useState<DropNotice | null>(null);
  const guard = useRef<LeaveGuard | null>(null);
  const closing = useRef(false);

  const openProject = useCallback(
    async (path: string, options: OpenOptions = {}) => {
      if (guard.current && !(await guard.current.leave('open'))) return;
      setOpenOptions(options);
      setProjectPath(path);
      setPage('workspace');
    },
    [],
  );

  const backToDashboard = useCallback(async () => {
    if (guard.current && !(await guard.current.leave('back'))) return;
    setProjectPath(null);
    setPage('dashboard');
  }, []);

  // Closing with unsaved work runs the leave check first; otherwise the window goes at once.
  useEffect(
    () =>
      subscribe(
        'close-requested',
        async () => {
          if (closing.current) return;
          const current = guard.current;
          if (current?.has_unsaved_work() && !(await current.leave('close'))) return;
          closing.current = true;
          await windows.close_current().catch((error: unknown) => {
            closing.current = false;
            console.error('[Workspace] Failed to close the window', error);
          });
        },
        { failure: '[Workspace] Failed to install native close protection' },
      ),
    [],
  );

  useEffect(() => {
    const before_unload = (event: BeforeUnloadEvent) => {
      if (!closing.current && guard.current?.has_unsaved_work()) event.preventDefault();
    };
    window.addEventListener('beforeunload', before_unload);
    return () => window.removeEventListener('beforeunload', before_unload);
  }, []);

  const onDrop = useCallback(
    (path: string) =>
      openProject(path).catch((error: unknown) =>
        dialogs.alert({
          type: 'error',
          title: t('app.projectOpen.cannotOpenTitle'),
          message: error instanceof Error ? error.message : String(error),
        }),
      ),
    [openProject, dialogs, t],
  );

  return (
    <>
      <DropOverlay notice={dropNotice} onNotice={setDropNotice} onDrop={onDrop} />
      <ErrorBoundary>
        {page === 'dashboard' && <Dashboard onNewProject={() => setPage('board-selector')} onOpenProject={openProject} />}
        {page === 'board-selector' && (
          <BoardSelector onBack={() => setPage('dashboard')} onCreated={(path) => void openProject(path)} />
        )}
        {page === 'workspace' && projectPath !== null && (
          <Workspace key={projectPath} projectPath={projectPath} guard={guard} onBack={backToDashboard} />
        )}
      </ErrorBoundary>
    </>
  );
}

function ConsoleShell() {
  useEffect(() => subscribe('close-requested', () => void windows.close_current()), []);
  return (
    <ErrorBoundary>
      <ConsoleView />
    </ErrorBoundary>
  );
}

export function App({ detached }: { detached: boolean }) {
  const { mode, resolvedTheme } = useTheme();
  return (
    <DialogProvider>
      <div className="app-root" data-theme-mode={mode} data-theme-resolved={resolvedTheme}>
        {detached ? <ConsoleShell /> : <MainShell />}
      </div>
    </DialogProvider>
  );
}
