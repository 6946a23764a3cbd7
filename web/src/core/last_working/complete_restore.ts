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
  const { t } = host;
  if (!(await host.protect())) throw new Error(t('recovery:completeRestore.theProjectIsNotReady'));
  const answer = (await host.invoke('restore_last_working_dependencies', { projectPath, currentCoreVersion })) as { restored?: unknown; alreadyMatching?: unknown };
  const count = (list: unknown) => (Array.isArray(list) ? list.length : 0);
  const message = t(
    'recovery:completeRestore.lastWorkingVersionLibrariesRestored', { countValue: count(answer.restored), countValue2: count(answer.alreadyMatching) },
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
