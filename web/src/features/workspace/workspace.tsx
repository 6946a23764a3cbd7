// The frame of the project page: header groups, the editing stage and the docks around it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  code_dock_range,
  console_is_expanded,
  console_range,
  console_toggled_height,
  health_dock_drawn_width,
  health_dock_hides_code_dock,
  k_code_dock_default,
  k_console_height,
  k_console_height_key,
  k_health_dock,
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
import { useDialogs } from '../../components/dialog';
import { ResizeHandle } from '../../components/resize_handle';
import { ThemeMenu } from '../../components/theme_menu';
import { useBilingual } from '../../i18n/i18n';
import { read_setting, write_setting } from '../../storage';
import { open_console_window } from '../serial/console_window';
import { ask_leave_choice } from './leave_prompt';
import { NoticeView, useNotices } from './notices';

export type LeaveReason = 'back' | 'open' | 'close';

/** What the shell asks the workspace before the project goes away. */
export interface LeaveGuard {
  has_unsaved_work(): boolean;
  leave(reason: LeaveReason): Promise<boolean>;
}

function useElementSize<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const observer = new ResizeObserver(() => setSize({ width: element.clientWidth, height: element.clientHeight }));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return [ref, size] as const;
}

export function Workspace({
  projectPath,
  requests,
  onBack,
}: {
  projectPath: string;
  requests: ReceiverSlot<LeaveGuard>;
  onBack: () => void;
}) {
  const { t } = useTranslation();
  const { pick } = useBilingual();
  const dialogs = useDialogs();
  const { notice, show } = useNotices();
  const [viewMode, setViewMode] = useState<ViewMode>(() => read_view_mode(read_setting(k_view_mode_key)));
  const [healthOpen, setHealthOpen] = useState(false);
  const [codeOpen, setCodeOpen] = useState(true);
  const [healthWidth, setHealthWidth] = useState(() => read_health_dock_width(read_setting(k_health_dock_key)));
  const [codeWidth, setCodeWidth] = useState(k_code_dock_default);
  const [consoleHeight, setConsoleHeight] = useState(() => read_console_height(read_setting(k_console_height_key)));
  const [unsaved] = useState(false);
  const [mainRef, main] = useElementSize<HTMLDivElement>();

  // Recovery protection and builds are not run from this page yet, and nothing here edits the project,
  // so there is nothing to save: only unsaved work could hold the page.
  useEffect(() => {
    const receiver: LeaveGuard = {
      has_unsaved_work: () => unsaved,
      leave: () =>
        run_leave_check(
          { recovery_active: false, build_running: false, unsaved },
          {
            refuse: (reason) => show(t(reason === 'busy' ? 'app.leave.busy' : 'app.leave.recovering'), 'info'),
            ask: () => ask_leave_choice(dialogs, t),
            save: async () => false,
          },
        ),
    };
    requests.set(receiver);
    return () => requests.clear(receiver);
  }, [requests, unsaved, dialogs, show, t]);

  const healthDrawn = healthOpen ? health_dock_drawn_width(healthWidth, window.innerWidth) : 0;
  const codeRange = code_dock_range(main.width, healthDrawn);
  const consoleLimits = console_range(main.height);
  const shownCode = clamp(codeWidth, codeRange);
  const shownConsole = clamp(consoleHeight, consoleLimits);
  const projectName = projectPath.split(/[\\/]/).pop() ?? projectPath;

  const toggleHealth = () => {
    if (!healthOpen && health_dock_hides_code_dock(window.innerWidth)) setCodeOpen(false);
    setHealthOpen(!healthOpen);
  };
  const chooseViewMode = (mode: ViewMode) => {
    setViewMode(mode);
    write_setting(k_view_mode_key, mode);
  };

  return (
    <div className="workspace" data-zarn-role="workspace" data-view-mode={viewMode}>
      <header className="workspace-header">
        <div className="header-left">
          <button type="button" className="button" onClick={onBack}>
            ← <span className="label">{t('common.actions.back')}</span>
          </button>
          <span className="project-title wide-only" title={projectPath}>
            {projectName}
            {unsaved && <span className="unsaved-mark">•</span>}
          </span>
        </div>
        <div className="header-middle">
          <span className="board-status">{t('deviceSelector.title')}</span>
        </div>
        <div className="header-right">
          <button type="button" className="button" aria-pressed={healthOpen} onClick={toggleHealth}>
            {t('health:title')}
          </button>
          <button type="button" className="button primary">
            {t('build:toolbar.compile')}
          </button>
          <button type="button" className="button">
            {t('build:toolbar.upload')}
          </button>
          <div className="segmented" role="group">
            <button type="button" aria-pressed={viewMode === 'simple'} onClick={() => chooseViewMode('simple')}>
              {pick('简洁视图', 'Simple view')}
            </button>
            <button type="button" aria-pressed={viewMode === 'engineering'} onClick={() => chooseViewMode('engineering')}>
              {pick('工程视图', 'Engineering view')}
            </button>
          </div>
          <button type="button" className="button" aria-pressed={codeOpen} onClick={() => setCodeOpen(!codeOpen)}>
            {t('health:codePreview.title')}
          </button>
          <button
            type="button"
            className="button"
            onClick={() =>
              open_console_window().catch((error: unknown) =>
                show(error instanceof Error ? error.message : String(error), 'error'),
              )
            }
          >
            {t('serial:monitor.title')}
          </button>
          <ThemeMenu />
        </div>
      </header>
      <div ref={mainRef} className="workspace-main" style={{ gridTemplateRows: `1fr ${shownConsole}px` }}>
        <section className="stage" aria-label={t('editor:blockDock.title')} />
        {codeOpen && (
          <aside className="dock code-dock" style={{ width: shownCode }}>
            <ResizeHandle
              label={t('health:codePreview.title')}
              grows="left"
              size={shownCode}
              range={codeRange}
              defaultSize={k_code_dock_default}
              onResize={setCodeWidth}
              onCommit={setCodeWidth}
            />
            <h2>{t('health:codePreview.title')}</h2>
          </aside>
        )}
        {healthOpen && (
          <aside className="dock health-dock" style={{ width: healthDrawn }} aria-label={t('health:dock.label')}>
            <ResizeHandle
              label={t('health:dock.label')}
              grows="left"
              size={healthWidth}
              range={k_health_dock}
              defaultSize={k_health_dock.fallback}
              onResize={setHealthWidth}
              onCommit={(width) => write_setting(k_health_dock_key, String(Math.round(width)))}
            />
            <h2>{t('health:title')}</h2>
          </aside>
        )}
        <section className="dock console-dock">
          <ResizeHandle
            label={t('serial:monitor.title')}
            grows="up"
            size={shownConsole}
            range={consoleLimits}
            defaultSize={k_console_height.fallback}
            onResize={setConsoleHeight}
            onCommit={(height) => write_setting(k_console_height_key, String(Math.round(height)))}
          />
          <div className="console-tabs">
            <span>{t('serial:monitor.title')}</span>
            <span>{t('build:log.title')}</span>
            <button
              type="button"
              className="icon-button"
              aria-pressed={console_is_expanded(shownConsole)}
              onClick={() => {
                const next = console_toggled_height(shownConsole, main.height);
                setConsoleHeight(next);
                write_setting(k_console_height_key, String(Math.round(next)));
              }}
            >
              ⇕
            </button>
          </div>
        </section>
      </div>
      <NoticeView notice={notice} />
    </div>
  );
}
