// Writing the firmware of the project's last working version back to the board: the serial monitor
// gives the port up first and gets it back afterwards, as after an upload.
import type { TextVars } from '../../i18n/i18n';
import type { SerialHandoff } from '../build_run/build_run';
import { error_text } from '../commands/error_text';

/** The waits before each attempt to reopen the monitor after the restore. */
export const k_monitor_reopen_waits_ms = [0, 150, 300, 500];

export interface FirmwareRestoreHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  serial: SerialHandoff | null;
  /** Appends a line to the build log. */
  log(line: string): void;
  t(key: string, vars?: TextVars): string;
  sleep(ms: number): Promise<void>;
}

export async function restore_last_working_firmware(host: FirmwareRestoreHost, projectPath: string, port: string): Promise<void> {
  const { serial, t } = host;
  host.log(t('recovery:firmwareRestore.preparingToRestoreTheLast'));
  const monitor = serial?.state() ?? null;
  const reopen = monitor !== null && (monitor.open || monitor.autoReconnectArmed) && monitor.port !== null ? { port: monitor.port, baud: monitor.baud ?? monitor.storedBaud } : null;
  const sequence = serial?.nextSequence() ?? 0;
  serial?.stopAutoReconnect();
  if (serial && monitor?.open) {
    host.log(t('recovery:firmwareRestore.closingTheSerialMonitorBefore'));
    await serial.close();
    serial.markClosed();
  }
  try {
    const log = await host.invoke('restore_last_working_firmware', { projectPath, port });
    if (typeof log === 'string' && log.trim() !== '') host.log(log.replace(/\n$/, ''));
    host.log(t('recovery:firmwareRestore.theLastWorkingFirmwareIs'));
  } catch (error) {
    host.log(t('recovery:firmwareRestore.restoreFailed') + error_text(error));
    throw error;
  } finally {
    if (serial && reopen) await reopen_monitor(host, serial, reopen, sequence);
  }
}

async function reopen_monitor(host: FirmwareRestoreHost, serial: SerialHandoff, target: { port: string; baud: number }, sequence: number): Promise<void> {
  let last: unknown = null;
  for (const wait of k_monitor_reopen_waits_ms) {
    if (wait > 0) await host.sleep(wait);
    if (serial.sequence() !== sequence) return;
    try {
      await serial.reopen(target.port, target.baud, 'restore', sequence);
      return;
    } catch (error) {
      last = error;
    }
  }
  host.log(host.t('recovery:firmwareRestore.theFirmwareWasHandledBut') + error_text(last));
}
