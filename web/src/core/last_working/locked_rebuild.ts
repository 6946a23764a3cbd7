// The clean rebuild of the last working version with only its locked libraries. The core's answer is
// the only proof the page accepts: anything but "passed" without global libraries is a failure.
import { error_text } from '../commands/error_text';

export interface LockedRebuildHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Appends a line to the build log. */
  log(line: string): void;
  /** The build log as streamed so far. */
  streamed(): string;
  pick(zh: string, en: string): string;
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
  const { pick } = host;
  try {
    if (projectPath.trim() === '') throw new Error(pick('当前工程尚未保存，无法读取可用版本锁', 'Save the project first: its working version lock cannot be read'));
    host.log(pick('正在验证 zarn.lock 并准备锁定依赖复编译…', 'Verifying zarn.lock and preparing the locked rebuild…'));
    const result = trusted(await host.invoke('rebuild_last_working_version_locked', { projectPath }));
    if (!result) throw new Error(pick('锁定依赖复编译没有返回可信的隔离证据', 'The locked rebuild returned no trustworthy isolation evidence'));
    const log = result.log.replace(/\n$/, '');
    if (log.trim() !== '' && !host.streamed().includes(log)) host.log(log);
    host.log(pick(`[锁定依赖复编译] 通过：${result.dependencyCount} 个依赖，未读取全局 Arduino 库。`, `[Locked rebuild] Passed: ${result.dependencyCount} libraries, no global Arduino library read.`));
    host.log(pick('[锁定依赖复编译] FQBN: ', '[Locked rebuild] FQBN: ') + result.fqbn);
    host.log(pick('[锁定依赖复编译] zarn.lock: ', '[Locked rebuild] zarn.lock: ') + result.lockSha256);
    host.log(pick('[锁定依赖复编译] 产物证据: ', '[Locked rebuild] Artifact evidence: ') + result.artifactGate);
    host.log(pick('[锁定依赖复编译] 构建目录: ', '[Locked rebuild] Build folder: ') + result.buildPath);
    return result;
  } catch (error) {
    host.log(pick('锁定依赖复编译失败：', 'Locked rebuild failed: ') + error_text(error));
    throw error;
  }
}
