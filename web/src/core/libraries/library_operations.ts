// The one library operation that runs at a time, how its banner reads, and how registry installs are
// confirmed against the board's library list afterwards.
import type { Translate } from '../../i18n/i18n';
import type { BoardLibrary } from './block_libraries';

export type OperationKind = 'cloud-install' | 'block-import' | 'arduino-import' | 'arduino-install' | 'arduino-uninstall' | 'index-update';

export interface Operation {
  kind: OperationKind;
  label: string;
  stage: string;
  current: number;
  total: number;
  startedAt: number;
}

export interface Banner {
  label: string;
  waited: string;
  stage: string;
  queue: string | null;
  /** Per cent, at least 4. */
  progress: number;
}

export function operation_banner(operation: Operation, now: number, t: Translate): Banner {
  const seconds = (Math.max(0, now - operation.startedAt) / 1000).toFixed(1);
  const queued = operation.total > 1;
  return {
    label: operation.label,
    waited: t('libraries:libraryOperations.waitedS', { seconds }),
    stage: operation.stage,
    queue: queued ? t('libraries:libraryOperations.queue', { current: operation.current, total: operation.total }) : null,
    progress: Math.max(4, operation.total > 0 ? ((operation.current - 1) / operation.total) * 100 : 0),
  };
}

/** The toast that refuses a second operation while one runs. */
export function busy_text(operation: Operation | null, t: Translate): string {
  return operation
    ? t('libraries:libraryOperations.workingOn', { label: operation.label, stage: operation.stage })
    : t('libraries:libraryOperations.anotherLibraryOperationIsRunning');
}

export type InstallStatus = 'checking' | 'installed' | 'failed' | 'unconfirmed';
export type UnconfirmedReason = 'refreshFailed' | 'notVisible' | 'runtimeDisabled';

export interface InstallResult {
  key: string;
  name: string;
  status: InstallStatus;
  packageId: string;
  reason: UnconfirmedReason | null;
  /** The failure, or the runtime state's reason. */
  detail: string;
}

const k_disabled_states = new Set(['quality-blocked', 'legacy-disabled', 'approval-required']);

/**
 * Each checking result resolved against the board's libraries after the install (null: the reload
 * failed): installed when a usable user library has its package id, else unconfirmed with the reason.
 */
export function confirm_installs(results: InstallResult[], libraries: BoardLibrary[] | null): InstallResult[] {
  return results.map((result) => {
    if (result.status !== 'checking') return result;
    if (libraries === null) return { ...result, status: 'unconfirmed', reason: 'refreshFailed' };
    const found = libraries.find((library) => library.user_installed && library.id === result.packageId);
    if (!found) return { ...result, status: 'unconfirmed', reason: 'notVisible' };
    if (k_disabled_states.has(found.runtime_state)) return { ...result, status: 'unconfirmed', reason: 'runtimeDisabled', detail: found.runtime_reason || found.runtime_state };
    return { ...result, status: 'installed' };
  });
}

export function install_status_text(result: InstallResult, t: Translate): string {
  switch (result.status) {
    case 'checking':
      return t('libraries:libraryOperations.checkingTheInstalledList');
    case 'installed':
      return t('libraries:libraryOperations.installedAndListed');
    case 'failed':
      return t('libraries:libraryOperations.installFailed');
    default:
      return t('libraries:libraryOperations.savedAvailabilityToBeConfirmed');
  }
}

export function unconfirmed_reason_text(reason: UnconfirmedReason, t: Translate): string {
  switch (reason) {
    case 'refreshFailed':
      return t('libraries:libraryOperations.thePackageWasSavedBut');
    case 'notVisible':
      return t('libraries:libraryOperations.thePackageWasSavedBut2');
    default:
      return t('libraries:libraryOperations.thePackageIsInstalledBut');
  }
}

export function install_toast(results: InstallResult[], t: Translate): { text: string; success: boolean } {
  const installed = results.filter((result) => result.status === 'installed').length;
  const failed = results.filter((result) => result.status === 'failed').length;
  const unconfirmed = results.filter((result) => result.status === 'unconfirmed').length;
  return {
    text: t('libraries:libraryOperations.installedFailedToConfirm', { installed, failed, unconfirmed }),
    success: installed === results.length,
  };
}

/** Up to eight names as "• " lines and the number of the rest, for the bulk delete question. */
export function bulk_delete_lines(names: string[], t: Translate): string {
  const lines = names.slice(0, 8).map((name) => `• ${name}`);
  if (names.length > 8) lines.push(t('libraries:libraryOperations.andMore', { value: names.length - 8 }));
  return lines.join('\n');
}
