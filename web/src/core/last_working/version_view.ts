// What the last working version dialog shows of a stored version.

import type { Translate } from '../../i18n/i18n';
import type { ProjectCheckpoint } from '../recovery/recovery_state';

/** The members of a stored version the dialog reads. */
export interface LastWorkingVersionView {
  id: string;
  verifiedAt: string;
  project: {
    name: string;
    originalPath: string;
    workspaceJson: string;
    workspaceSha256: string;
    generatedCode: string;
    generatedCodeSha256: string;
    board: string;
    boardPackageId: string;
    boardOptionsJson: string;
    blockCount: number;
  };
  lock: { content: string; sha256: string; dependencies: { name: string; version?: string | null; contentSha256: string }[] };
  environment: {
    coreId: string;
    coreVersion: string | null;
    fqbn: string;
    optimization: string;
    compileProfile: string;
    arduinoCliVersion: string;
    toolchainKey: string;
    buildSignature: string;
  };
  firmware: { artifacts: { flashAddress?: string | null }[]; partition?: { path: string; sha256: string } | null };
  device: { chip?: string | null; flashBytes?: number | null; psramBytes?: number | null };
  resources: { flashUsedBytes?: number | null; ramUsedBytes?: number | null };
}

/** A byte count as the dialog writes it; "未明确报告" when the board did not say. */
export function reported_size(bytes: number | null | undefined, t: Translate): string {
  if (bytes === null || bytes === undefined) return t('recovery:versionView.notReported');
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MiB`;
}

/**
 * The device evidence line: the chip, its flash and, where the board can carry PSRAM (any core but the
 * AVR one) or reported some, its PSRAM.
 */
export function device_evidence(version: LastWorkingVersionView, t: Translate): string {
  const parts = [version.device.chip ?? t('recovery:versionView.chipNotReported'), `Flash ${reported_size(version.device.flashBytes, t)}`];
  const psram = version.device.psramBytes;
  if ((psram !== null && psram !== undefined) || !version.environment.coreId.endsWith(':avr')) parts.push(`PSRAM ${reported_size(psram, t)}`);
  return parts.join(' · ');
}

/** The segments written to flash: the artifacts with a flash address (an AVR HEX carries its own). */
export function flashed_segment_count(version: LastWorkingVersionView): number {
  const addressed = version.firmware.artifacts.filter((artifact) => typeof artifact.flashAddress === 'string').length;
  return addressed > 0 ? addressed : version.firmware.artifacts.length;
}

/** The version as a checkpoint record, restored the way a checkpoint is (after a protective one). */
export function version_checkpoint(version: LastWorkingVersionView, projectPath: string): ProjectCheckpoint {
  const { project } = version;
  return {
    schemaVersion: 1,
    id: version.id,
    projectPath,
    projectName: project.name,
    reason: 'last_working_version',
    createdAt: version.verifiedAt,
    workspaceJson: project.workspaceJson,
    code: project.generatedCode,
    board: project.board,
    boardPackageId: project.boardPackageId || project.board,
    options: project.boardOptionsJson,
    buildTarget: null,
    blockCount: project.blockCount,
  };
}
