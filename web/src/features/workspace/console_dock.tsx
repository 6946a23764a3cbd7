import { useRef, type ComponentProps } from 'react';
import { useTranslation } from 'react-i18next';
import { ResizeHandle } from '../../components/resize_handle';
import { console_is_expanded, console_toggled_height, k_console_height, k_console_height_key } from '../../core/layout/docks';
import { error_text } from '../../core/commands/error_text';

import { write_setting } from '../../storage';
import { BuildLogPanel } from '../build/build_log_panel';
import { CompileFeedbackButton } from '../build/compile_feedback_button';
import { open_console_window } from '../serial/console_window';
import { SerialConsole } from '../serial/serial_console';

/** The bottom dock: the serial monitor and the build log in tabs, resizable, with its own window and expand buttons. */
export function ConsoleDock({
  shownConsole,
  consoleLimits,
  setConsoleHeight,
  mainHeight,
  consoleTab,
  setConsoleTab,
  runner,
  lastRunId,
  compiling,
  compileContext,
  sketchName,
  locateBlock,
  onLocateLine,
  code,
  notify,
}: {
  shownConsole: number;
  consoleLimits: ComponentProps<typeof ResizeHandle>['range'];
  setConsoleHeight: (height: number) => void;
  mainHeight: number;
  consoleTab: 'serial' | 'log';
  setConsoleTab: (tab: 'serial' | 'log') => void;
  runner: ComponentProps<typeof BuildLogPanel>['runner'];
  lastRunId: ComponentProps<typeof BuildLogPanel>['runId'];
  compiling: boolean;
  compileContext: ComponentProps<typeof BuildLogPanel>['compileContext'];
  sketchName: string | null;
  locateBlock: (id: string) => void;
  onLocateLine: ComponentProps<typeof BuildLogPanel>['onLocateLine'];
  code: string;
  notify: ComponentProps<typeof SerialConsole>['notify'];
}) {
  const { t } = useTranslation();
  
  // Chart first: the plotter shown at the default height grows the dock with the window, as "⇕" does,
  // and the text view gets the height back; a height the user sets meanwhile stays.
  const beforePlot = useRef<number | null>(null);
  const plotShown = (shown: boolean) => {
    if (shown && !console_is_expanded(shownConsole)) {
      beforePlot.current = shownConsole;
      setConsoleHeight(console_toggled_height(shownConsole, mainHeight));
    } else if (!shown && beforePlot.current !== null) {
      setConsoleHeight(beforePlot.current);
      beforePlot.current = null;
    }
  };
  const userResized = (height: number) => {
    beforePlot.current = null;
    setConsoleHeight(height);
  };
  return (
    <section className="dock console-dock" data-zarn-role="console-dock">
      <ResizeHandle
        label={t('serial:monitor.title')}
        grows="up"
        size={shownConsole}
        range={consoleLimits}
        defaultSize={k_console_height.fallback}
        onResize={userResized}
        onCommit={(height) => write_setting(k_console_height_key, String(Math.round(height)))}
      />
      <div className="console-tabs" role="tablist">
        <button type="button" role="tab" data-zarn-role="serial-tab" aria-selected={consoleTab === 'serial'} onClick={() => setConsoleTab('serial')}>
          {t('serial:monitor.title')}
        </button>
        <button type="button" role="tab" data-zarn-role="build-log-tab" aria-selected={consoleTab === 'log'} onClick={() => setConsoleTab('log')}>
          {t('build:log.title')}
        </button>
        <span className="tab-actions">
          <button
            type="button"
            className="icon-button"
            title={t('editor:consoleDock.openTheSerialMonitorIn')}
            onClick={() => open_console_window().catch((error: unknown) => notify(error_text(error), 'error'))}
          >
            ↗
          </button>
          <button
            type="button"
            className="icon-button"
            aria-pressed={console_is_expanded(shownConsole)}
            title={t('editor:consoleDock.expandOrRestore')}
            onClick={() => {
              const next = console_toggled_height(shownConsole, mainHeight);
              userResized(next);
              write_setting(k_console_height_key, String(Math.round(next)));
            }}
          >
            ⇕
          </button>
        </span>
      </div>
      {consoleTab === 'log' && (
        <BuildLogPanel
          runner={runner}
          runId={lastRunId}
          compileContext={compileContext}
          sketchName={sketchName}
          onLocateBlock={locateBlock}
          onLocateLine={onLocateLine}
          actions={<CompileFeedbackButton runId={lastRunId} busy={compiling} />}
        />
      )}
      <SerialConsole hidden={consoleTab !== 'serial'} code={code} notify={notify} onPlotShown={plotShown} />
    </section>
  );
}
