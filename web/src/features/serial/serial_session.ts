// The main window's one serial monitor session, spoken to the core over the bridge. The console, the
// toolbar and the upload flow all use this instance.
import { useSyncExternalStore } from 'react';
import { invoke } from '../../bridge/ipc';
import { SerialSession, type MonitorSnapshot } from '../../core/serial_session/serial_session';
import { t } from '../../i18n/i18n';
import { read_setting, write_setting } from '../../storage';

export const serial_session = new SerialSession({ invoke, t: (key, vars) => t(key, vars), read_setting, write_setting });

/** The session's state, redrawn on every change. */
export function useSerialMonitor(): MonitorSnapshot {
  return useSyncExternalStore(
    (listener) => serial_session.subscribe(listener),
    () => serial_session.snapshot(),
  );
}

