import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import type { PackageImportContext } from './package_import';
import { prepared_upgrade } from './migration_test_support';
import { import_block_package } from './package_import';

const upgrade = prepared_upgrade(
  [{ id: 'r', from: '1.0.0', to: '1.1.0', operations: [{ op: 'renameBlockType', from: 'led_on', to: 'led_set' }] }],
  { toVersion: '1.1.0' },
);

// The core's side as a script: each command's answer, and every call in order.
function context(answers: Record<string, unknown>, confirm: boolean): { context: PackageImportContext; calls: [string, unknown][] } {
  const calls: [string, unknown][] = [];
  return {
    calls,
    context: {
      board: 'arduino:avr:uno',
      boardPackageId: '',
      projectPath: '/p.zarn',
      readWorkspace: () => JSON.stringify({ blocks: { blocks: [{ type: 'led_on', id: 'x' }] } }),
      createCheckpoint: async () => 'cp-1',
      confirm: async () => confirm,
      t: translator('zh-CN'),
      invoke: async <T>(command: string, args: Record<string, unknown>) => {
        calls.push([command, args]);
        const answer = answers[command];
        if (answer instanceof Error) throw answer;
        return answer as T;
      },
    },
  };
}

describe('block package import', () => {
  it('commits an accepted upgrade with the rewritten workspace, its hashes, the checkpoint and the steps', async () => {
    const { context: ctx, calls } = context({ prepare_block_library_migration: upgrade, commit_prepared_block_library_migration: { status: 'committed', projectMigrated: true } }, true);
    const done = await import_block_package('/pkg.zip', ctx);
    expect(done.summary).toBe('已升级 acme.leds 并迁移工程；重新启用新哈希的第三方代码后即可编辑');
    const [, commit] = calls[1] as [string, { input: { token: string; project: Record<string, unknown> } }];
    expect(commit.input.token).toBe(upgrade.token);
    expect(commit.input.project).toMatchObject({ checkpointId: 'cp-1', stepIds: ['r'], workspaceAfterJson: JSON.stringify({ blocks: { blocks: [{ type: 'led_set', id: 'x' }] } }) });
  });

  it('cancels a declined preview and every failure after the prepare', async () => {
    const declined = context({ prepare_block_library_migration: upgrade }, false);
    expect(await import_block_package('/pkg.zip', declined.context)).toEqual({ status: 'skipped', summary: '用户取消升级；原包和工程均未修改', result: null });
    const failing = context({ prepare_block_library_migration: upgrade, commit_prepared_block_library_migration: new Error('Project changed on disk') }, true);
    await expect(import_block_package('/pkg.zip', failing.context)).rejects.toThrow('Project changed on disk');
    for (const { calls } of [declined, failing]) expect(calls.at(-1)).toEqual(['cancel_prepared_block_library_migration', { token: upgrade.token }]);
  });

  it('explains the missing evidence in the project', async () => {
    const { context: ctx } = context({ prepare_block_library_migration: new Error('BLOCK_PACKAGE_EVIDENCE_REQUIRED: ...') }, true);
    await expect(import_block_package('/pkg.zip', ctx)).rejects.toThrow(/^当前工程还没有这个积木包的来源版本与内容哈希/);
  });
});
