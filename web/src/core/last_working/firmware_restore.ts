// Writing the firmware of the project's last working version back to the board: the serial monitor
// gives the port up first and gets it back afterwards, as after an upload.
import type { SerialHandoff } from '../build_run/build_run';
import { error_text } from '../commands/error_text';

/** The waits before each attempt to reopen the monitor after the restore. */
export const k_monitor_reopen_waits_ms = [0, 150, 300, 500];

export interface FirmwareRestoreHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  serial: SerialHandoff | null;
  /** Appends a line to the build log. */
  log(line: string): void;
  pick(zh: string, en: string): string;
  sleep(ms: number): Promise<void>;
}

export async function restore_last_working_firmware(host: FirmwareRestoreHost, projectPath: string, port: string): Promise<void> {
  const { serial, pick } = host;
  host.log(pick('正在准备恢复上一个可用固件…', 'Preparing to restore the last working firmware…'));
  const monitor = serial?.state() ?? null;
  const reopen = monitor !== null && (monitor.open || monitor.autoReconnectArmed) && monitor.port !== null ? { port: monitor.port, baud: monitor.baud ?? monitor.storedBaud } : null;
  const sequence = serial?.nextSequence() ?? 0;
  serial?.stopAutoReconnect();
  if (serial && monitor?.open) {
    host.log(pick('恢复固件前自动关闭串口监视器…', 'Closing the serial monitor before the restore…'));
    await serial.close();
    serial.markClosed();
  }
  try {
    const log = await host.invoke('restore_last_working_firmware', { projectPath, port });
    if (typeof log === 'string' && log.trim() !== '') host.log(log.replace(/\n$/, ''));
    host.log(pick('上一个可用固件恢复成功。', 'The last working firmware is restored.'));
  } catch (error) {
    host.log(pick('恢复失败：', 'Restore failed: ') + error_text(error));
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
  host.log(host.pick('固件已处理，但串口监视器恢复失败：', 'The firmware was handled, but the serial monitor could not be reopened: ') + error_text(last));
}
