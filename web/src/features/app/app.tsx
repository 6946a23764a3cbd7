// The application shell: which page the main window shows, the close protection and the
// project-file drop; in the console window only the serial console.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, subscribe } from '../../bridge/ipc';
import { windows } from '../../bridge/shell';
import { DialogProvider, useDialogs } from '../../components/dialog';
import { ConnectionBanner } from './connection_banner';
import { LanguageNotice } from './language_notice';
import { FolderBrowserHost } from './folder_browser';
import { CoreConfirmationHost } from './core_confirmation';
import { ErrorBoundary } from '../../components/error_boundary';
import type { FocusPlace } from '../../components/focus_place';
import { OpenQueue, ProjectOpenError, ReceiverSlot } from '../../core/project_open/open_queue';
import { open_error_message, read_pending_opens, type PendingProjectOpen } from '../../core/project_open/pending';
import { useTheme } from '../../theme';
import { BoardSelector } from '../boards/board_selector';
import { Dashboard } from '../dashboard/dashboard';
import { ConsoleView } from '../serial/console_view';
import { Workspace } from '../workspace/workspace';
import type { LeaveGuard } from '../workspace/use_leave_guard';
import { DropOverlay, type DropNotice } from './drop_overlay';
import type { OpenOptions } from './open_options';

export type Page = 'dashboard' | 'board-selector' | 'workspace';

interface OpenRequest {
  path: string;
  options: OpenOptions;
  // The workspace asks its leave question itself before it opens another project.
  source: 'drag-drop' | 'dashboard' | 'board-selector' | 'workspace' | 'cold-start';
  /** Set for opens the core handed over; the core is told once each is handled. */
  requestId?: string;
}

interface OpenTarget {
  path: string;
  name: string | null;
}

/** The checked project file and its name; the file as given while the core cannot check files yet. */
async function prepare_open(path: string): Promise<OpenTarget> {
  const prepared = await invoke<{ path?: unknown; name?: unknown }>('prepare_project_open_v2', { path });
  return {
    path: typeof prepared?.path === 'string' ? prepared.path : path,
    name: typeof prepared?.name === 'string' && prepared.name.trim() !== '' ? prepared.name : null,
  };
}

interface ShellServices {
  queue: OpenQueue<OpenRequest>;
  workspace: ReceiverSlot<LeaveGuard>;
}

/**
 * Project files named on the command line wait in the core until the page takes them; opens announced
 * while the waiting ones are fetched are held back so that they follow them.
 */
function usePendingOpens(services: ShellServices | null) {
  // Request ids of the core's opens already queued: each is handled once per page.
  const taken = useRef(new Set<string>());
  useEffect(() => {
    if (!services) return;
    let alive = true;
    let held: PendingProjectOpen[] | null = [];
    const take = (open: PendingProjectOpen) => {
      if (taken.current.has(open.requestId)) return;
      taken.current.add(open.requestId);
      services.queue.push({ path: open.path, options: {}, source: 'cold-start', requestId: open.requestId });
    };
    const unlisten = subscribe('zarn-project-open-requested', (payload: unknown) => {
      for (const open of read_pending_opens([payload])) {
        if (held) held.push(open);
        else take(open);
      }
    });
    invoke('drain_pending_project_opens')
      .then(
        (value) => {
          if (alive) read_pending_opens(value).forEach(take);
        },
        (error: unknown) => console.error('[ProjectOpen] Failed to drain pending project opens', error),
      )
      .finally(() => {
        const waiting = held ?? [];
        held = null;
        if (alive) waiting.forEach(take);
      });
    return () => {
      alive = false;
      unlisten();
    };
  }, [services]);
}

/** Closing with unsaved work runs the leave check first; otherwise the window goes at once. */
function useCloseGuard(services: ShellServices | null) {
  const closing = useRef(false);
  useEffect(
    () =>
      subscribe(
        'close-requested',
        async () => {
          if (closing.current) return;
          const current = services?.workspace.current();
          if (current?.has_unsaved_work() && !(await current.leave('close'))) return;
          closing.current = true;
          await windows.close_current().catch((error: unknown) => {
            closing.current = false;
            console.error('[Workspace] Failed to close the window', error);
          });
        },
        { failure: '[Workspace] Failed to install native close protection' },
      ),
    [services],
  );

  useEffect(() => {
    const before_unload = (event: BeforeUnloadEvent) => {
      if (!closing.current && services?.workspace.current()?.has_unsaved_work()) event.preventDefault();
    };
    window.addEventListener('beforeunload', before_unload);
    return () => window.removeEventListener('beforeunload', before_unload);
  }, [services]);
}

function MainShell() {
  const { t } = useTranslation();
  const dialogs = useDialogs();
  const [page, setPage] = useState<Page>('dashboard');
  const [projectPath, setProjectPath] = useState<string | null>(null);
  const [openOptions, setOpenOptions] = useState<OpenOptions>({});
  const [dropNotice, setDropNotice] = useState<DropNotice | null>(null);
  const [services, setServices] = useState<ShellServices | null>(null);
  const shownProject = useRef<string | null>(null);
  shownProject.current = projectPath;

  // Every open loads afresh, also of the project already shown.
  const [openGeneration, setOpenGeneration] = useState(0);
  const focusHandover = useRef<FocusPlace | null>(null);
  const show_project = useCallback((path: string, options: OpenOptions) => {
    setOpenGeneration((generation) => generation + 1);
    setOpenOptions(options);
    setProjectPath(path);
    setPage('workspace');
  }, []);

  // The queue lives as long as the shell; its failure report follows the current language.
  const report = useRef<(error: unknown) => void>(() => {});
  report.current = (error: unknown) =>
    void dialogs.alert({
      type: 'error',
      title: t('app.projectOpen.cannotOpenTitle'),
      message: error instanceof ProjectOpenError ? t(error.key) : open_error_message(error),
    });

  // A shown project hands the request to its workspace, which may refuse to leave. Both live as long as
  // the shell; unmounting fails what still waits.
  useEffect(() => {
    const workspace = new ReceiverSlot<LeaveGuard>();
    const queue = new OpenQueue<OpenRequest>(
      async ({ path, options, source, requestId }) => {
        try {
          const target = await prepare_open(path);
          if (shownProject.current !== null) {
            const shown = await workspace.wait();
            // The workspace asked its own question before it chose another project.
            if (source !== 'workspace' && !(await shown.leave('open'))) return;
            shown.opening(target.name);
          }
          show_project(target.path, options);
        } finally {
          // Handled, opened or not: the core stops offering it.
          if (requestId) void invoke('acknowledge_project_open', { requestId }).catch(() => {});
        }
      },
      (_request, error) => report.current(error),
    );
    setServices({ queue, workspace });
    return () => {
      queue.dispose();
      workspace.dispose();
    };
  }, [show_project]);

  usePendingOpens(services);

  const openProject = useCallback(
    (path: string, source: OpenRequest['source'], options: OpenOptions = {}) =>
      services?.queue.push({ path, options, source }),
    [services],
  );

  const backToDashboard = useCallback(async () => {
    const current = services?.workspace.current();
    if (current && !(await current.leave('back'))) return;
    setProjectPath(null);
    setPage('dashboard');
  }, [services]);

  useCloseGuard(services);

  const onDrop = useCallback((path: string) => openProject(path, 'drag-drop'), [openProject]);
  const onInvalidDrop = useCallback(
    (reason: string) =>
      void dialogs.alert({ type: 'warning', title: t('common:app.cannotOpenTheDroppedProject'), message: reason }),
    [dialogs],
  );

  return (
    <>
      <DropOverlay notice={dropNotice} onNotice={setDropNotice} onDrop={onDrop} onInvalidDrop={onInvalidDrop} />
      <ErrorBoundary>
        {page === 'dashboard' && <Dashboard onNewProject={() => setPage('board-selector')} onOpenProject={(path, options) => openProject(path, 'dashboard', options)} />}
        {page === 'board-selector' && (
          <BoardSelector onBack={() => setPage('dashboard')} onCreated={(path, options) => openProject(path, 'board-selector', options)} />
        )}
        {page === 'workspace' && projectPath !== null && services && (
          <Workspace
            key={`${openGeneration}:${projectPath}`}
            projectPath={projectPath}
            openOptions={openOptions}
            requests={services.workspace}
            onBack={backToDashboard}
            onOpenProject={(path, options) => openProject(path, 'workspace', options)}
            focusHandover={focusHandover}
          />
        )}
      </ErrorBoundary>
      <FolderBrowserHost />
      <CoreConfirmationHost />
    </>
  );
}

// The console page closes its window itself, after handing the console back to the main window.
function ConsoleShell() {
  return (
    <>
      <ErrorBoundary>
        <ConsoleView />
      </ErrorBoundary>
      <FolderBrowserHost />
    </>
  );
}

export function App({ detached }: { detached: boolean }) {
  const { mode, resolvedTheme } = useTheme();
  return (
    <DialogProvider>
      <div className="app-root" data-theme-mode={mode} data-theme-resolved={resolvedTheme}>
        <ConnectionBanner />
        <LanguageNotice />
        {detached ? <ConsoleShell /> : <MainShell />}
      </div>
    </DialogProvider>
  );
}
