// The main window's one device check, and what the serial console may do while a check or a block
// debug run holds the port.
import { useSyncExternalStore } from 'react';
import { invoke } from '../../bridge/ipc';
import { DeviceCheck } from '../../core/device_health/device_check';
import type { CheckTone, DeviceCheckState } from '../../core/device_health/device_check';
import { pick } from '../../i18n/i18n';
import { block_debug_run } from '../block_debug/block_debug';
import { serial_session } from '../serial/serial_session';

/** What the check reads of the window and asks of it. */
export interface DeviceCheckShell {
  selection(): { fqbn: string; port: string | null };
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
  selection: () => shell?.selection() ?? { fqbn: '', port: null },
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
      if (device_check.running && action !== 'send') return pick('真机体检期间串口由体检独占，请稍候', 'The device check holds the serial port; please wait');
      if (!block_debug_run.active) return null;
      const trace = block_debug_run.snapshot().mode === 'trace';
      switch (action) {
        case 'close':
          return trace
            ? pick('运行轨迹期间需要保持串口连接，请先结束轨迹', 'The trace needs the serial port; stop the trace first')
            : pick('积木调试期间需要保持串口连接，请先结束调试', 'Block debugging needs the serial port; stop debugging first');
        case 'settings':
          return pick('运行轨迹或积木调试期间不能切换串口设置', 'The serial settings cannot change during a trace or block debugging');
        case 'send':
          return pick('调试/轨迹期间 Serial 由控制协议独占，请先结束会话', 'During debugging or tracing Serial carries the control protocol; end the session first');
        case 'open':
          return null;
      }
    },
    opened: () => block_debug_run.reopened(),
    disconnected: () => block_debug_run.disconnected(),
    reconnectFailed: () => block_debug_run.reconnectFailed(),
  });
}
