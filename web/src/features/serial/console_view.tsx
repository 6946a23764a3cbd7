// The detached serial console window's page: its own terminal and plotter on the data the core sends
// every window, driven through the main window, which owns the monitor ("zarn-console-command") and
// answers with its state ("zarn-console-state").
import { useTranslation } from 'react-i18next';
import { useEffect, useRef, useState } from 'react';
import { emitTo, k_main_window, subscribe } from '../../bridge/ipc';
import { windows } from '../../bridge/shell';
import { ThemeMenu } from '../../components/theme_menu';
import { error_text } from '../../core/commands/error_text';
import {
  hex_input_bytes,
  k_console_command_event,
  k_console_state_event,
  type ConsoleCommand,
  type ConsoleState,
} from '../../core/serial_console/console_messages';
import { k_detached_buffer_cap } from '../../core/serial_console/terminal_feed';
import { utf8_bytes } from '../../core/serial_session/serial_session';

import { BaudSelect, LineEndingSelect, TerminalControls, ViewSwitch, type ConsoleView as View } from './console_controls';
import { DetachedBuildLog } from './detached_build_log';
import { register_serial_hook } from './serial_hook';
import { SerialPlotter } from './serial_plotter';
import { SerialTerminal, type TerminalHandle } from './serial_terminal';

const k_error_ms = 2500;

function command(message: ConsoleCommand): Promise<void> {
  return emitTo(k_main_window, k_console_command_event, message);
}

export function ConsoleView() {
  const { t } = useTranslation();
  const terminal = useRef<TerminalHandle>(null);
  const [state, setState] = useState<ConsoleState | null>(null);
  const [view, setView] = useState<View>('text');
  const [timestamps, setTimestamps] = useState(false);
  const [paused, setPaused] = useState(false);
  const [input, setInput] = useState('');
  const [lineEnding, setLineEnding] = useState('\r\n');
  const [hexSend, setHexSend] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<'serial' | 'log'>('serial');

  const fail = (text: string) => setError(text);
  useEffect(() => {
    if (error === null) return;
    const timer = setTimeout(() => setError(null), k_error_ms);
    return () => clearTimeout(timer);
  }, [error]);

  useEffect(() => {
    const stop = subscribe<ConsoleState>(k_console_state_event, ({ payload }) => {
      setState(payload);
      if (payload.error) fail(payload.error);
    });
    void command({ action: 'ready' }).catch((failure: unknown) => fail(error_text(failure)));
    return stop;
  }, []);

  useEffect(() => register_serial_hook('terminal', () => terminal.current?.lines() ?? []), []);

  // Closing the window hands the console back to the main window.
  useEffect(
    () =>
      subscribe('close-requested', () => {
        void command({ action: 'dock' })
          .catch(() => {})
          .finally(() => void windows.close_current());
      }),
    [],
  );

  const open = state?.open ?? false;
  const baud = state?.baud ?? 115200;
  const port = state?.selectedPort ?? '';

  const send = async () => {
    try {
      const data = hexSend ? hex_input_bytes(input, t) : input === '' ? [] : utf8_bytes(input + lineEnding);
      if (data.length === 0) return;
      await command({ action: 'send', data });
      setInput('');
    } catch (failure) {
      fail(error_text(failure));
    }
  };

  return (
    <div className="console-page serial-console" data-zarn-role="console" data-monitor={open ? 'open' : 'closed'}>
      <header className="console-header">
        <h1>{t('serial:consoleView.serialMonitor')}</h1>
        <div className="console-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === 'serial'} onClick={() => setTab('serial')}>
            {t('serial:consoleView.serial')}
          </button>
          <button type="button" role="tab" aria-selected={tab === 'log'} data-zarn-role="build-log-tab" onClick={() => setTab('log')}>
            {t('serial:consoleView.buildOutput')}
          </button>
        </div>
        <ThemeMenu />
      </header>
      <DetachedBuildLog hidden={tab !== 'log'} />
      <div className="serial-toolbar" hidden={tab !== 'serial'}>
        <select
          value={port}
          aria-label={t('serial:consoleView.serialPort')}
          disabled={state?.switching}
          onChange={(event) => void command({ action: 'set-settings', port: event.target.value, baud })}
        >
          {port === '' && <option value="">{t('serial:consoleView.noPort')}</option>}
          {(state?.ports ?? []).map((entry) => (
            <option key={entry.port_name} value={entry.port_name}>
              {entry.port_name}
            </option>
          ))}
        </select>
        <BaudSelect baud={baud} disabled={state?.switching} onChange={(rate) => void command({ action: 'set-settings', port: port || undefined, baud: rate })} />
        <button
          type="button"
          className={`button ${open ? '' : 'primary'}`}
          data-zarn-role="serial-toggle"
          disabled={state === null || state.switching}
          onClick={() => void command({ action: open ? 'close' : 'open', port: port || undefined, baud })}
        >
          <span className={`status-dot ${open ? 'ready' : 'idle'}`} aria-hidden="true" />
          {open ? t('serial:consoleView.closePort') : t('serial:consoleView.openPort')}
        </button>
        <ViewSwitch view={view} onChange={setView} />
        <TerminalControls timestamps={timestamps} onTimestamps={setTimestamps} paused={paused} onPaused={setPaused} onClear={() => terminal.current?.clear()} />
      </div>
      {error && tab === 'serial' && (
        <p className="notice-inline warning" role="alert">
          {error}
        </p>
      )}
      <div className="serial-view" hidden={tab !== 'serial'}>
        <SerialTerminal
          ref={terminal}
          cap={k_detached_buffer_cap}
          mode={view === 'hex' ? 'hex' : 'text'}
          timestamps={timestamps}
          paused={paused}
          visible={view !== 'plot' && tab === 'serial'}
        />
        <SerialPlotter visible={view === 'plot'} port={state?.monitorPort ?? null} baud={open ? baud : null} notify={(text, tone) => tone === 'error' && fail(text)} />
      </div>
      <form
        className="serial-send"
        hidden={tab !== 'serial'}
        onSubmit={(event) => {
          event.preventDefault();
          void send();
        }}
      >
        <input value={input} onChange={(event) => setInput(event.target.value)} placeholder={hexSend ? '48 65 6C 6C 6F' : t('serial:consoleView.sendToTheSerialPort')} aria-label={t('serial:consoleView.textToSend')} />
        <LineEndingSelect value={lineEnding} disabled={hexSend} onChange={setLineEnding} />
        <label className="check">
          <input type="checkbox" checked={hexSend} onChange={(event) => setHexSend(event.target.checked)} />
          HEX
        </label>
        <button type="submit" className="button" disabled={!open}>
          {t('serial:consoleView.send')}
        </button>
      </form>
    </div>
  );
}
