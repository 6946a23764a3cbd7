// The clean rebuild of the last working version with only its locked libraries. The core's answer is
// the only proof the page accepts: anything but "passed" without global libraries is a failure.
import type { TextVars } from '../../i18n/i18n';
import { error_text } from '../commands/error_text';

export interface LockedRebuildHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Appends a line to the build log. */
  log(line: string): void;
  /** The build log as streamed so far. */
  streamed(): string;
  t(key: string, vars?: TextVars): string;
}

export interface LockedRebuildResult {
  status: string;
  globalLibrariesUsed: boolean;
  log: string;
  dependencyCount: number;
  fqbn: string;
  lockSha256: string;
  artifactGate: string;
  buildPath: string;
}

function trusted(answer: unknown): LockedRebuildResult | null {
  if (typeof answer !== 'string') return null;
  try {
    const parsed = JSON.parse(answer) as Partial<LockedRebuildResult> | null;
    return parsed !== null && parsed.status === 'passed' && parsed.globalLibrariesUsed === false ? (parsed as LockedRebuildResult) : null;
  } catch {
    return null;
  }
}

export async function rebuild_last_working_locked(host: LockedRebuildHost, projectPath: string): Promise<LockedRebuildResult> {
  const { t } = host;
  try {
    if (projectPath.trim() === '') throw new Error(t('recovery:lockedRebuild.saveTheProjectFirstIts'));
    host.log(t('recovery:lockedRebuild.verifyingZarnLockAndPreparing'));
    const result = trusted(await host.invoke('rebuild_last_working_version_locked', { projectPath }));
    if (!result) throw new Error(t('recovery:lockedRebuild.theLockedRebuildReturnedNo'));
    const log = result.log.replace(/\n$/, '');
    if (log.trim() !== '' && !host.streamed().includes(log)) host.log(log);
    host.log(t('recovery:lockedRebuild.lockedRebuildPassedLibrariesNo', { dependencyCount: result.dependencyCount }));
    host.log(t('recovery:lockedRebuild.lockedRebuildFqbn') + result.fqbn);
    host.log(t('recovery:lockedRebuild.lockedRebuildZarnLock') + result.lockSha256);
    host.log(t('recovery:lockedRebuild.lockedRebuildArtifactEvidence') + result.artifactGate);
    host.log(t('recovery:lockedRebuild.lockedRebuildBuildFolder') + result.buildPath);
    return result;
  } catch (error) {
    host.log(t('recovery:lockedRebuild.lockedRebuildFailed') + error_text(error));
    throw error;
  }
}
