// The upload's side of the serial monitor: the main window's serial session seen as the build run needs it.
import { invoke } from '../../bridge/ipc';
import type { SerialHandoff } from '../../core/build_run/build_run';
import { serial_session } from '../serial/serial_session';

export const serial_handoff: SerialHandoff = {
  state: () => {
    const snapshot = serial_session.snapshot();
    return { open: serial_session.is_open, port: snapshot.port, baud: snapshot.baud, autoReconnectArmed: snapshot.reconnectArmed, storedBaud: snapshot.selectedBaud };
  },
  nextSequence: () => serial_session.next_sequence(),
  sequence: () => serial_session.sequence,
  stopAutoReconnect: () => serial_session.stop_reconnect(),
  close: async () => {
    await invoke('close_serial_monitor');
  },
  markClosed: () => serial_session.mark_closed(),
  setStoredBaud: (baud) => serial_session.select_baud(baud),
  reopen: async (port, baud, reason, sequence) => {
    await serial_session.openMonitor(port, baud, reason, sequence);
  },
  clear: () => serial_session.mark_closed(),
  // The session keeps its terminal lines to itself; its own restore and close lines tell the user.
  writeTerminal: () => {},
};
