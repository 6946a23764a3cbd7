// The main window's side of the serial console: the session's notices and console showing, hearing
// lost ports, and serving the detached console window (its commands, the state sent back to it, and
// noticing when it is gone).
import { useEffect, useRef } from 'react';
import { emitTo, k_console_window, subscribe } from '../../bridge/ipc';
import { error_text } from '../../core/commands/error_text';
import {
  byte_values,
  k_console_command_event,
  k_console_state_event,
  read_console_command,
  type ConsoleCommand,
  type ConsoleState,
} from '../../core/serial_console/console_messages';
import type { SerialPortEntry } from '../../core/boards/ports';
import type { SessionShell } from '../../core/serial_session/serial_session';
import { t } from '../../i18n/i18n';
import { useHardware } from '../boards/hardware_context';
import { console_window_exists, set_console_detached, useConsoleDetached } from './console_window';
import { serial_session, useSerialMonitor } from './serial_session';

const k_window_check_ms = 1000;

// Once per page: a monitor left open by the page's previous life is shown with its port selected, and the
// session hears lost ports and the lines the core dropped for the page's whole life.
let started = false;
function start_session(select_port: (port: string) => void): void {
  if (started) return;
  started = true;
  void serial_session.take_over_core_monitor().then((port) => {
    if (port !== null) select_port(port);
  });
  subscribe<unknown>('serial-disconnected', ({ payload }) => serial_session.disconnected(String(payload ?? '')), {
    failure: '[Serial] Failed to listen for lost ports',
  });
  subscribe<unknown>('serial-flood', ({ payload }) => serial_session.core_flooded(payload), {
    failure: '[Serial] Failed to listen for dropped serial lines',
  });
}

/** The port list with the port being retried, which a scan no longer finds, so that a selector shows it. */
function with_retried(ports: SerialPortEntry[], retrying: string | null): SerialPortEntry[] {
  if (retrying === null || ports.some((entry) => entry.port_name === retrying)) return ports;
  return [...ports, { port_name: retrying, description: t('serial:consoleHost.reconnecting') }];
}

export interface ConsoleHostOptions extends SessionShell {
  /** The last foreground build run and whether one runs now, for the detached window. */
  feedbackRunId: string | null;
  compiling: boolean;
}

export function useSerialConsoleHost({ notify, show, feedbackRunId, compiling }: ConsoleHostOptions): void {
  const { ports, activePort, connectDevice, scanPorts } = useHardware();
  const monitor = useSerialMonitor();
  const detached = useConsoleDetached();

  useEffect(() => {
    start_session(connectDevice);
    serial_session.set_rescan(scanPorts);
    return serial_session.attach_shell({ notify, show });
  }, [notify, show, scanPorts, connectDevice]);

  const state = (error?: string): ConsoleState => ({
    feedbackRunId,
    compiling,
    open: monitor.port !== null,
    switching: monitor.switching,
    selectedPort: activePort ?? monitor.retryPort,
    monitorPort: monitor.port,
    baud: monitor.port !== null && monitor.baud !== null ? monitor.baud : monitor.selectedBaud,
    ports: with_retried(ports, activePort === null ? monitor.retryPort : null),
    ...(error === undefined ? {} : { error }),
  });
  const current = useRef(state);
  current.current = state;
  const send_state = (error?: string) =>
    void emitTo(k_console_window, k_console_state_event, current.current(error)).catch((failure: unknown) =>
      console.error('[Serial] Failed to send the console state', failure),
    );

  const handle = async (command: ConsoleCommand) => {
    switch (command.action) {
      case 'ready':
        return;
      case 'dock':
        set_console_detached(false);
        show();
        notify(t('serial:consoleHost.theSerialMonitorIsBack'), 'info');
        return;
      case 'send': {
        serial_session.refuse_if_held('send');
        if (!serial_session.is_open) throw new Error(t('serial:consoleHost.theSerialPortIsNot'));
        const data = byte_values(command.data);
        if (data.length > 0) await serial_session.send_bytes(data);
        return;
      }
      case 'close':
        await serial_session.closeMonitor('detached');
        return;
      case 'open':
      case 'set-settings': {
        const port = command.port ?? activePort ?? serial_session.snapshot().retryPort;
        const baud = command.baud ?? serial_session.snapshot().selectedBaud;
        if (!port) throw new Error(t('serial:consoleHost.chooseASerialPortFirst'));
        if (!(baud > 0) || !Number.isFinite(baud)) throw new Error(t('serial:consoleHost.invalidBaudRate'));
        serial_session.refuse_if_held(command.action === 'open' ? 'open' : 'settings');
        connectDevice(port);
        serial_session.select_baud(baud);
        if (command.action === 'set-settings' && !serial_session.is_open) return;
        await serial_session.switch_to(port, baud);
        return;
      }
    }
  };
  const handler = useRef(handle);
  handler.current = handle;

  useEffect(
    () =>
      subscribe<unknown>(k_console_command_event, ({ payload }) => {
        const command = read_console_command(payload);
        if (!command) return;
        handler.current(command).then(
          () => send_state(),
          (error: unknown) => {
            notify(error_text(error), 'error');
            send_state(error_text(error));
          },
        );
      }),
    // The handler reads the newest state through its ref.
    [notify],
  );

  // While detached the window hears of every change, and a window that went away docks the console.
  useEffect(() => {
    if (detached) send_state();
  }, [detached, activePort, ports, monitor, feedbackRunId, compiling]);
  useEffect(() => {
    if (!detached) return;
    notify(t('serial:consoleHost.theSerialMonitorOpenedIn'), 'info');
    const timer = setInterval(() => {
      console_window_exists().then(
        (exists) => {
          if (exists) return;
          set_console_detached(false);
          show();
        },
        () => {},
      );
    }, k_window_check_ms);
    return () => clearInterval(timer);
  }, [detached, notify, show]);
}
