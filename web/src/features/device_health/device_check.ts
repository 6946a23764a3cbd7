// The main window's one device check, and what the serial console may do while a check or a block
// debug run holds the port.
import { useSyncExternalStore } from 'react';
import { invoke } from '../../bridge/ipc';
import { DeviceCheck } from '../../core/device_health/device_check';
import type { CheckTone, DeviceCheckState } from '../../core/device_health/device_check';
import type { BoardText } from '../../core/board_text/board_text';
import { t } from '../../i18n/i18n';
import { block_debug_run } from '../block_debug/block_debug';
import { serial_session } from '../serial/serial_session';

/** What the check reads of the window and asks of it. */
export interface DeviceCheckShell {
  selection(): { board: BoardText | null; port: string | null };
  building(): boolean;
  notify(text: string, tone: CheckTone): void;
  openHealthPanel(): void;
  choosePort(): void;
  hideLoading(): void;
}

let shell: DeviceCheckShell | null = null;

export const device_check = new DeviceCheck({
  invoke,
  session: serial_session,
  selection: () => shell?.selection() ?? { board: null, port: null },
  building: () => shell?.building() ?? false,
  debugActive: () => block_debug_run.active,
  notify: (text, tone) => shell?.notify(text, tone),
  openHealthPanel: () => shell?.openHealthPanel(),
  choosePort: () => shell?.choosePort(),
  hideLoading: () => shell?.hideLoading(),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
});

export function attach_device_check_shell(next: DeviceCheckShell): () => void {
  shell = next;
  return () => {
    if (shell === next) shell = null;
  };
}

export function useDeviceCheck(): DeviceCheckState {
  return useSyncExternalStore(
    (listener) => device_check.subscribe(listener),
    () => device_check.snapshot(),
  );
}

/** Holds the console to what a device check or a debug run allows; returns the function that lets go. */
export function guard_serial_console(): () => void {
  return serial_session.attach_guard({
    refusal: (action) => {
      if (device_check.running && action !== 'send') return t('health:deviceCheck.theDeviceCheckHoldsThe');
      if (!block_debug_run.active) return null;
      const trace = block_debug_run.snapshot().mode === 'trace';
      switch (action) {
        case 'close':
          return trace
            ? t('health:deviceCheck.theTraceNeedsTheSerial')
            : t('health:deviceCheck.blockDebuggingNeedsTheSerial');
        case 'settings':
          return t('health:deviceCheck.theSerialSettingsCannotChange');
        case 'send':
          return t('health:deviceCheck.duringDebuggingOrTracingSerial');
        case 'open':
          return null;
      }
    },
    opened: () => block_debug_run.reopened(),
    disconnected: () => block_debug_run.disconnected(),
    reconnectFailed: () => block_debug_run.reconnectFailed(),
  });
}
