// The detached serial console window: focused when it exists, created otherwise. While it exists the
// main window's console is "detached" and hidden.
import { useSyncExternalStore } from 'react';
import { k_console_window } from '../../bridge/ipc';
import { windows } from '../../bridge/shell';
import { t } from '../../i18n/i18n';
import { in_browser } from '../app/folder_browser';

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

// In a browser the console is a window of the browser's own, which the page keeps hold of.
let browser_window: Window | null = null;

function open_browser_window(): void {
  if (browser_window && !browser_window.closed) {
    browser_window.focus();
    return;
  }
  // The page's token travels in the fragment; the console page needs it for its own socket.
  browser_window = window.open(`/index.html?console=detached${location.hash}`, k_console_window, 'popup,width=920,height=600');
  if (!browser_window) throw new Error('the browser blocked the window');
}

/** Whether the detached console's window still exists. */
export async function console_window_exists(): Promise<boolean> {
  if (await in_browser()) return browser_window !== null && !browser_window.closed;
  return (await windows.list()).includes(k_console_window);
}

export async function open_console_window(): Promise<void> {
  try {
    if (await in_browser()) open_browser_window();
    else if (!(await windows.show_and_focus(k_console_window))) {
      await windows.create(k_console_window, {
        url: '/index.html?console=detached',
        title: t('serial:consoleWindow.zarnSerialMonitor'),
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
    throw new Error(t('serial:consoleWindow.theSerialConsoleWindowCould'));
  }
  set_console_detached(true);
}
