// The complete restore of the last working version: the current state protected, the kept libraries put
// back, the kept firmware flashed, and last the kept project loaded into the editor.
import { restore_last_working_firmware, type FirmwareRestoreHost } from './firmware_restore';

export interface CompleteRestoreHost extends FirmwareRestoreHost {
  /** Stores a "before_restore" checkpoint of the state as it is now; false when none can be taken. */
  protect(): Promise<boolean>;
  /** Loads the kept project into the editor. */
  restoreProject(): Promise<void>;
}

export async function complete_restore(host: CompleteRestoreHost, projectPath: string, port: string, currentCoreVersion: string): Promise<void> {
  const { pick } = host;
  if (!(await host.protect())) throw new Error(pick('当前工程尚未准备好，无法保存检查点', 'The project is not ready; no checkpoint can be saved'));
  const answer = (await host.invoke('restore_last_working_dependencies', { projectPath, currentCoreVersion })) as { restored?: unknown; alreadyMatching?: unknown };
  const count = (list: unknown) => (Array.isArray(list) ? list.length : 0);
  const message = pick(
    `[上一个可用版本] 依赖恢复完成：恢复 ${count(answer.restored)} 个，已一致 ${count(answer.alreadyMatching)} 个。`,
    `[Last working version] Libraries restored: ${count(answer.restored)}, already matching: ${count(answer.alreadyMatching)}.`,
  );
  try {
    await restore_last_working_firmware(host, projectPath, port);
  } catch (error) {
    host.log(message);
    throw error;
  }
  host.log(message);
  await host.restoreProject();
}
