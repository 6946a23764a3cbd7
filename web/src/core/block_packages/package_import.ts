// Importing one block package as a transaction with the open project: prepare, and for an upgrade a
// dry run, a preview the user confirms, a checkpoint and the commit; any way out before the commit
// succeeded cancels the staged package, so neither package nor project changes.

import type { MigrationDryRun } from './migration_plan';
import { check_prepared_migration, dry_run_migration, migration_preview_text } from './migration_plan';
import type { TextPick } from '../locale/locale';

export interface PackageImportContext {
  invoke: <T>(command: string, args: Record<string, unknown>) => Promise<T>;
  board: string;
  boardPackageId: string;
  projectPath: string;
  /** The project's Blockly JSON as it is now; none without an open project. */
  readWorkspace?: () => string;
  /** Saves a checkpoint of the workspace before the rewrite; answers its id. */
  createCheckpoint?: (workspaceJson: string) => Promise<string>;
  /** Shows the preview; true to go on. */
  confirm: (preview: { title: string; text: string; accept: string; decline: string }) => Promise<boolean>;
  onStage?: (stage: string) => void;
  /** The interface language's side of each text. */
  pick: TextPick;
}

export interface PackageImportResult {
  status: 'success' | 'skipped';
  summary: string;
  result: Record<string, unknown> | null;
}

const evidence_guidance = (pick: TextPick) =>
  pick(
    '当前工程还没有这个积木包的来源版本与内容哈希，Zarn 已停止升级以免猜错。请先取消导入，用当前已启用的旧包完整打开工程并保存一次；保存成功会记录“已启用声明式包清单”，然后再重新导入升级。若未知积木保护使工程无法安全保存，请保留旧包并从备份或检查点恢复，不能强行覆盖。',
    'The project does not record the source version and content hash of this block package yet, so Zarn stopped the upgrade rather than guess. Cancel the import, open the project completely with the old package that is enabled now and save it once; a successful save records the "enabled declarative package list". Then import the upgrade again. If the unknown-block protection keeps the project from being saved safely, keep the old package and restore from a backup or a checkpoint; never force an overwrite.',
  );

function required(value: string, label: [string, string], pick: TextPick): string {
  if (value.trim() === '') throw new Error(pick(`${label[0]}不能为空`, `${label[1]} must not be empty`));
  return value;
}

function message_of(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function cancel(context: PackageImportContext, token: string): Promise<void> {
  if (!/^[0-9a-fA-F]{32}$/.test(token)) throw new Error(context.pick('迁移事务令牌无效', 'The migration transaction token is invalid'));
  await context.invoke('cancel_prepared_block_library_migration', { token }).catch(() => undefined);
}

function summary_of(result: Record<string, unknown>, packageId: string, pick: TextPick): string {
  if (result.status === 'identical') return pick(`积木包 ${packageId} 已是相同版本和内容`, `Block package ${packageId} already has this version and content`);
  if (result.projectMigrated === true) {
    return pick(`已升级 ${packageId} 并迁移工程；重新启用新哈希的第三方代码后即可编辑`, `Upgraded ${packageId} and migrated the project; enable the third-party code of the new hash again to edit it`);
  }
  return pick(`Zarn 积木包 ${packageId} 安装成功`, `Zarn block package ${packageId} installed`);
}

export async function import_block_package(path: string, context: PackageImportContext): Promise<PackageImportResult> {
  const { pick } = context;
  const input = {
    path: required(path, ['积木包路径', 'The block package path'], pick),
    board: required(context.board, ['当前板卡', 'The current board'], pick),
    boardPackageId: context.boardPackageId.trim() || null,
    projectPath: required(context.projectPath, ['当前工程路径', 'The current project path'], pick),
  };
  let answered: unknown;
  try {
    answered = await context.invoke('prepare_block_library_migration', { input });
  } catch (error) {
    throw new Error(message_of(error).includes('BLOCK_PACKAGE_EVIDENCE_REQUIRED') ? evidence_guidance(pick) : message_of(error));
  }
  const token = (answered as { token?: unknown } | null)?.token;
  try {
    const prepared = check_prepared_migration(answered, pick);
    let project: Record<string, unknown> | null = null;
    if (prepared.requiresProjectMigration) {
      if (!context.readWorkspace || !context.createCheckpoint) throw new Error(pick('当前工程尚未提供安全迁移上下文，包与工程均未修改', 'The project offers no safe migration context yet; neither the package nor the project was changed'));
      const run: MigrationDryRun = dry_run_migration(prepared, context.readWorkspace(), pick);
      const accepted = await context.confirm({
        title: pick('预览积木包升级迁移', 'Preview the block package upgrade migration'),
        text: migration_preview_text(run, pick),
        accept: pick(`建立检查点并升级到 ${prepared.toVersion}`, `Save a checkpoint and upgrade to ${prepared.toVersion}`),
        decline: pick('取消，保持原包和工程', 'Cancel and keep the package and the project'),
      });
      if (!accepted) {
        await cancel(context, prepared.token);
        return { status: 'skipped', summary: pick('用户取消升级；原包和工程均未修改', 'The upgrade was cancelled; neither the package nor the project was changed'), result: null };
      }
      context.onStage?.(pick('正在建立检查点', 'Saving a checkpoint'));
      const checkpointId = required(await context.createCheckpoint(run.workspaceBeforeJson), ['迁移前检查点', 'The checkpoint before the migration'], pick);
      project = {
        workspaceBeforeJson: run.workspaceBeforeJson,
        workspaceAfterJson: run.workspaceAfterJson,
        workspaceBeforeSha256: run.workspaceBeforeSha256,
        workspaceAfterSha256: run.workspaceAfterSha256,
        checkpointId,
        stepIds: run.plan.path.map((step) => step.id),
      };
    }
    context.onStage?.(pick('正在提交积木包迁移', 'Committing the block package migration'));
    const result = await context.invoke<Record<string, unknown>>('commit_prepared_block_library_migration', { input: { token: prepared.token, project } });
    return { status: 'success', summary: summary_of(result, prepared.packageId, pick), result };
  } catch (error) {
    if (typeof token === 'string') await cancel(context, token).catch(() => undefined);
    throw error;
  }
}
