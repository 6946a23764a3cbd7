// The serial console of the main window: the monitor switch and baud rate, the terminal in text or
// hexadecimal view or the plotter, and the send bar.
import { useTranslation } from 'react-i18next';
import { useEffect, useRef, useState } from 'react';
import { error_text } from '../../core/commands/error_text';
import { capture_file, k_main_buffer_cap, type ViewMode } from '../../core/serial_console/terminal_feed';

import { useHardware } from '../boards/hardware_context';
import { BaudSelect, LineEndingSelect, TerminalControls, ViewSwitch, type ConsoleView } from './console_controls';
import { useConsoleDetached } from './console_window';
import { save_export } from './save_export';
import { register_serial_hook } from './serial_hook';
import { SerialPlotter } from './serial_plotter';
import { serial_session, useSerialMonitor } from './serial_session';
import { SerialTerminal, type TerminalHandle } from './serial_terminal';



export function SerialConsole({
  hidden,
  code,
  notify,
  onPlotShown,
}: {
  hidden: boolean;
  /** The displayed sketch: its Serial.begin rate is taken when the monitor opens. */
  code: string;
  notify: (text: string, tone: 'info' | 'success' | 'error') => void;
  /** The plotter view was chosen or left, so that the panel can give the chart its room. */
  onPlotShown?: (shown: boolean) => void;
}) {
  const { t } = useTranslation();
  const { activePort } = useHardware();
  const monitor = useSerialMonitor();
  const detached = useConsoleDetached();
  const terminal = useRef<TerminalHandle>(null);
  const [view, setView] = useState<ConsoleView>('text');
  const [timestamps, setTimestamps] = useState(false);
  const [paused, setPaused] = useState(false);
  const [input, setInput] = useState('');
  const [lineEnding, setLineEnding] = useState('');
  const open = monitor.port !== null;

  useEffect(() => {
    const handle = terminal.current!;
    const detach = serial_session.attach_output({ line: (text) => handle.write(text) });
    const unhook = register_serial_hook('terminal', () => handle.lines());
    return () => {
      detach();
      unhook();
    };
  }, []);

  useEffect(() => serial_session.settings_changed(activePort, monitor.selectedBaud), [activePort, monitor.selectedBaud]);

  const send = async () => {
    if (await serial_session.send_text(input, lineEnding)) setInput('');
  };

  const exportCapture = async () => {
    const mode: ViewMode = view === 'hex' ? 'hex' : 'text';
    const text = terminal.current?.getCapture(mode) ?? '';
    if (text === '') {
      notify(t('serial:serialConsole.thereIsNoSerialOutput'), 'info');
      return;
    }
    const { name, extensions } = capture_file(mode, new Date());
    try {
      if (await save_export(name, extensions, text)) notify(t('serial:serialConsole.serialOutputExported'), 'success');
    } catch (error) {
      notify(error_text(error), 'error');
    }
  };

  return (
    <div className="serial-console" hidden={hidden} data-zarn-role="serial-console" data-monitor={open ? 'open' : 'closed'}>
      {detached && <p className="muted">{t('serial:serialConsole.theSerialMonitorIsOpen')}</p>}
      <div className="serial-toolbar" hidden={detached}>
        <button
          type="button"
          className={`button ${open ? '' : 'primary'}`}
          data-zarn-role="serial-toggle"
          disabled={monitor.switching}
          onClick={() => void serial_session.toggle(activePort, code)}
        >
          <span className={`status-dot ${open ? 'ready' : 'idle'}`} aria-hidden="true" />
          {open ? t('serial:serialConsole.closePort') : t('serial:serialConsole.openPort')}
        </button>
        <BaudSelect baud={monitor.selectedBaud} onChange={(baud) => serial_session.select_baud(baud)} />
        <ViewSwitch
          view={view}
          onChange={(next) => {
            setView(next);
            onPlotShown?.(next === 'plot');
          }}
        />
        {view !== 'plot' && (
          <>
            <TerminalControls timestamps={timestamps} onTimestamps={setTimestamps} paused={paused} onPaused={setPaused} onClear={() => terminal.current?.clear()} />
            <button type="button" className="button" onClick={() => void exportCapture()}>
              {t('serial:serialConsole.export')}
            </button>
          </>
        )}
      </div>
      <div className="serial-view" hidden={detached}>
        <SerialTerminal
          ref={terminal}
          cap={k_main_buffer_cap}
          mode={view === 'hex' ? 'hex' : 'text'}
          timestamps={timestamps}
          paused={paused || view === 'plot'}
          visible={view !== 'plot' && !hidden && !detached}
        />
        <SerialPlotter visible={view === 'plot' && !hidden && !detached} port={monitor.port} baud={monitor.baud} notify={notify} />
      </div>
      <form
        className="serial-send"
        hidden={detached}
        onSubmit={(event) => {
          event.preventDefault();
          void send();
        }}
      >
        <input
          value={input}
          onChange={(event) => setInput(event.target.value)}
          placeholder={t('serial:serialConsole.sendToTheSerialPort')}
          aria-label={t('serial:serialConsole.textToSend')}
        />
        <LineEndingSelect value={lineEnding} onChange={setLineEnding} />
        <button type="submit" className="button">
          {t('serial:serialConsole.send')}
        </button>
      </form>
    </div>
  );
}
