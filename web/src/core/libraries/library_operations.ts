// The one library operation that runs at a time, how its banner reads, and how registry installs are
// confirmed against the board's library list afterwards.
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

export function operation_banner(operation: Operation, now: number, pick: (zh: string, en: string) => string): Banner {
  const seconds = (Math.max(0, now - operation.startedAt) / 1000).toFixed(1);
  const queued = operation.total > 1;
  return {
    label: operation.label,
    waited: pick(`已等待 ${seconds}s`, `Waited ${seconds}s`),
    stage: operation.stage,
    queue: queued ? pick(`队列 ${operation.current}/${operation.total}`, `Queue ${operation.current}/${operation.total}`) : null,
    progress: Math.max(4, operation.total > 0 ? ((operation.current - 1) / operation.total) * 100 : 0),
  };
}

/** The toast that refuses a second operation while one runs. */
export function busy_text(operation: Operation | null, pick: (zh: string, en: string) => string): string {
  return operation
    ? pick(`正在处理“${operation.label}”：${operation.stage}`, `Working on "${operation.label}": ${operation.stage}`)
    : pick('另一个库操作进行中', 'Another library operation is running');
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

export function install_status_text(result: InstallResult, pick: (zh: string, en: string) => string): string {
  switch (result.status) {
    case 'checking':
      return pick('正在核对已安装清单', 'Checking the installed list');
    case 'installed':
      return pick('已安装并出现在清单中', 'Installed and listed');
    case 'failed':
      return pick('安装失败', 'Install failed');
    default:
      return pick('已保存，需确认可用状态', 'Saved; availability to be confirmed');
  }
}

export function unconfirmed_reason_text(reason: UnconfirmedReason, pick: (zh: string, en: string) => string): string {
  switch (reason) {
    case 'refreshFailed':
      return pick('包已保存，但库清单刷新失败。请先刷新已安装清单，不必重复安装。', 'The package was saved, but the library list could not be refreshed. Refresh the installed list; there is no need to install again.');
    case 'notVisible':
      return pick('包已保存，但在当前板卡清单中不可见。请检查兼容性和已安装库清单。', 'The package was saved, but the current board does not list it. Check its compatibility and the installed list.');
    default:
      return pick('包已安装，但积木代码尚未启用。请打开“已安装 → 质量与证据”查看原因。', 'The package is installed, but its block code is not enabled. See "Installed → Quality and evidence" for why.');
  }
}

export function install_toast(results: InstallResult[], pick: (zh: string, en: string) => string): { text: string; success: boolean } {
  const installed = results.filter((result) => result.status === 'installed').length;
  const failed = results.filter((result) => result.status === 'failed').length;
  const unconfirmed = results.filter((result) => result.status === 'unconfirmed').length;
  return {
    text: pick(`已安装 ${installed} · 失败 ${failed} · 待确认 ${unconfirmed}`, `Installed ${installed} · failed ${failed} · to confirm ${unconfirmed}`),
    success: installed === results.length,
  };
}

/** Up to eight names as "• " lines and the number of the rest, for the bulk delete question. */
export function bulk_delete_lines(names: string[], pick: (zh: string, en: string) => string): string {
  const lines = names.slice(0, 8).map((name) => `• ${name}`);
  if (names.length > 8) lines.push(pick(`…以及另外 ${names.length - 8} 个`, `…and ${names.length - 8} more`));
  return lines.join('\n');
}
