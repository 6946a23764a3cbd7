// The main window's one serial monitor session, spoken to the core over the bridge. The console, the
// toolbar and the upload flow all use this instance.
import { useEffect, useSyncExternalStore } from 'react';
import { invoke, subscribe } from '../../bridge/ipc';
import { SerialSession, type MonitorSnapshot, type SessionShell } from '../../core/serial_session/serial_session';
import { pick } from '../../i18n/i18n';
import { read_setting, write_setting } from '../../storage';

export const serial_session = new SerialSession({ invoke, text: (zh, en) => pick(zh, en), read_setting, write_setting });

// The core announces a lost port once; the session hears it for the page's whole life.
let listening = false;
function listen_for_disconnects(): void {
  if (listening) return;
  listening = true;
  subscribe<unknown>('serial-disconnected', ({ payload }) => serial_session.disconnected(String(payload ?? '')), {
    failure: '[Serial] Failed to listen for lost ports',
  });
}

/** The session's state, redrawn on every change. */
export function useSerialMonitor(): MonitorSnapshot {
  return useSyncExternalStore(
    (listener) => serial_session.subscribe(listener),
    () => serial_session.snapshot(),
  );
}

/** Connects the session to the window: its notices, showing the console, and the port rescan. */
export function useSerialSessionShell(shell: SessionShell, rescan: () => Promise<unknown>): void {
  const { notify, show } = shell;
  useEffect(() => {
    listen_for_disconnects();
    serial_session.set_rescan(rescan);
    return serial_session.attach_shell({ notify, show });
  }, [notify, show, rescan]);
}
