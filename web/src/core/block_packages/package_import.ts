// Importing one block package as a transaction with the open project: prepare, and for an upgrade a
// dry run, a preview the user confirms, a checkpoint and the commit; any way out before the commit
// succeeded cancels the staged package, so neither package nor project changes.

import type { Translate } from '../../i18n/i18n';
import type { MigrationDryRun } from './migration_plan';
import { check_prepared_migration, dry_run_migration, migration_preview_text } from './migration_plan';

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
  t: Translate;
}

export interface PackageImportResult {
  status: 'success' | 'skipped';
  summary: string;
  result: Record<string, unknown> | null;
}

const evidence_guidance = (t: Translate) =>
  t(
    'libraries:packageImport.theProjectDoesNotRecord',
  );

function required(value: string, label: string, t: Translate): string {
  if (value.trim() === '') throw new Error(t('libraries:packageImport.mustNotBeEmpty', { value: t(label) }));
  return value;
}

function message_of(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function cancel(context: PackageImportContext, token: string): Promise<void> {
  if (!/^[0-9a-fA-F]{32}$/.test(token)) throw new Error(context.t('libraries:packageImport.theMigrationTransactionTokenIs'));
  await context.invoke('cancel_prepared_block_library_migration', { token }).catch(() => undefined);
}

function summary_of(result: Record<string, unknown>, packageId: string, t: Translate): string {
  if (result.status === 'identical') return t('libraries:packageImport.blockPackageAlreadyHasThis', { packageId });
  if (result.projectMigrated === true) {
    return t('libraries:packageImport.upgradedAndMigratedTheProject', { packageId });
  }
  return t('libraries:packageImport.zarnBlockPackageInstalled', { packageId });
}

export async function import_block_package(path: string, context: PackageImportContext): Promise<PackageImportResult> {
  const { t } = context;
  const input = {
    path: required(path, 'libraries:packageImport.required.path', t),
    board: required(context.board, 'libraries:packageImport.required.board', t),
    boardPackageId: context.boardPackageId.trim() || null,
    projectPath: required(context.projectPath, 'libraries:packageImport.required.projectPath', t),
  };
  let answered: unknown;
  try {
    answered = await context.invoke('prepare_block_library_migration', { input });
  } catch (error) {
    throw new Error(message_of(error).includes('BLOCK_PACKAGE_EVIDENCE_REQUIRED') ? evidence_guidance(t) : message_of(error));
  }
  const token = (answered as { token?: unknown } | null)?.token;
  try {
    const prepared = check_prepared_migration(answered, t);
    let project: Record<string, unknown> | null = null;
    if (prepared.requiresProjectMigration) {
      if (!context.readWorkspace || !context.createCheckpoint) throw new Error(t('libraries:packageImport.theProjectOffersNoSafe'));
      const run: MigrationDryRun = dry_run_migration(prepared, context.readWorkspace(), t);
      const accepted = await context.confirm({
        title: t('libraries:packageImport.previewTheBlockPackageUpgrade'),
        text: migration_preview_text(run, t),
        accept: t('libraries:packageImport.saveACheckpointAndUpgrade', { toVersion: prepared.toVersion }),
        decline: t('libraries:packageImport.cancelAndKeepThePackage'),
      });
      if (!accepted) {
        await cancel(context, prepared.token);
        return { status: 'skipped', summary: t('libraries:packageImport.theUpgradeWasCancelledNeither'), result: null };
      }
      context.onStage?.(t('libraries:packageImport.savingACheckpoint'));
      const checkpointId = required(await context.createCheckpoint(run.workspaceBeforeJson), 'libraries:packageImport.required.checkpoint', t);
      project = {
        workspaceBeforeJson: run.workspaceBeforeJson,
        workspaceAfterJson: run.workspaceAfterJson,
        workspaceBeforeSha256: run.workspaceBeforeSha256,
        workspaceAfterSha256: run.workspaceAfterSha256,
        checkpointId,
        stepIds: run.plan.path.map((step) => step.id),
      };
    }
    context.onStage?.(t('libraries:packageImport.committingTheBlockPackageMigration'));
    const result = await context.invoke<Record<string, unknown>>('commit_prepared_block_library_migration', { input: { token: prepared.token, project } });
    return { status: 'success', summary: summary_of(result, prepared.packageId, t), result };
  } catch (error) {
    if (typeof token === 'string') await cancel(context, token).catch(() => undefined);
    throw error;
  }
}
