// The detached serial console window: focused when it exists, created otherwise. While it exists the
// main window's console is "detached" and hidden.
import { useSyncExternalStore } from 'react';
import { k_console_window } from '../../bridge/ipc';
import { windows } from '../../bridge/shell';
import { pick } from '../../i18n/i18n';

let detached = false;
const listeners = new Set<() => void>();

export function set_console_detached(value: boolean): void {
  if (detached === value) return;
  detached = value;
  listeners.forEach((listener) => listener());
}

/** Whether the console lives in its own window now. */
export function useConsoleDetached(): boolean {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => detached,
  );
}

export async function open_console_window(): Promise<void> {
  try {
    if (!(await windows.show_and_focus(k_console_window))) {
      await windows.create(k_console_window, {
        url: '/index.html?console=detached',
        title: pick('Zarn 串口监视器', 'Zarn Serial Monitor'),
        width: 920,
        height: 600,
        minWidth: 680,
        minHeight: 420,
        center: true,
        resizable: true,
      });
    }
  } catch (error) {
    console.error('[Serial] Failed to create the console window', error);
    throw new Error(pick('串口浮窗创建失败', 'The serial console window could not be created'));
  }
  set_console_detached(true);
}
