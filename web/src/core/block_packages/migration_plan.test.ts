import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import { compare_versions, dry_run_migration, migration_preview_text } from './migration_plan';
import { prepared_upgrade } from './migration_test_support';

const step = (id: string, from: string, to: string, operations: unknown[] = [{ op: 'renameBlockType', from: `t_${id}`, to: `u_${id}` }]) => ({ id, from, to, operations });
const prepared = prepared_upgrade;
const zh = translator('zh-CN');
const dry_run = (prepared: unknown, workspace: string) => dry_run_migration(prepared, workspace, zh);
const workspace = (blocks: unknown[]) => JSON.stringify({ blocks: { languageVersion: 0, blocks } });

describe('block package migration dry run', () => {
  it('follows the one chain of steps from the recorded version and rewrites nested blocks', () => {
    const run = dry_run(
      prepared([step('a', '=1.0.0', '1.1.0', [{ op: 'renameBlockType', from: 'led_on', to: 'led_set' }]), step('b', '>=1.1.0 <2.0.0', '2.0.0', [{ op: 'renameField', block_type: 'led_set', from: 'PIN', to: 'PORT' }])]),
      workspace([{ type: 'loop', id: 'L', inputs: { DO: { block: { type: 'led_on', id: 'x', fields: { PIN: '13' }, next: { block: { type: 'led_on', id: 'y' } } } } } }]),
    );
    expect(run.plan.path.map((s) => s.id)).toEqual(['a', 'b']);
    expect(run.plan.changedBlocks.map((b) => [b.id, b.migratedType, b.changes])).toEqual([
      ['x', 'led_set', 2],
      ['y', 'led_set', 1],
    ]);
    expect(JSON.parse(run.workspaceAfterJson).blocks.blocks[0].inputs.DO.block.fields).toEqual({ PORT: '13' });
    expect(migration_preview_text(run, zh).split('\n').slice(0, 5)).toEqual([
      '包：Acme LEDs（acme.leds）',
      '版本：1.0.0 → 2.0.0',
      `内容哈希：${'b'.repeat(12)}… → ${'c'.repeat(12)}…`,
      '迁移步骤：a → b',
      '受影响积木：2 个',
    ]);
    expect(migration_preview_text(run, translator('en-US')).split('\n').slice(4, 7)).toEqual(['Affected blocks: 2', '• x: led_on → led_set (2 changes)', '• y: led_on → led_set (1 change)']);
  });

  it('carries the shadow of a field that became a value input along with its block and field', () => {
    const pin = (type: string, value: string) => ({ shadow: { type, id: 's', fields: { VALUE: value } } });
    const run = dry_run(
      prepared([
        step('a', '=1.0.0', '2.0.0', [
          { op: 'renameBlockType', from: 'led.on', to: 'led_set' },
          { op: 'renameField', block_type: 'led_set', from: 'PIN', to: 'PORT' },
          { op: 'mapEnum', block_type: 'led_set', field: 'PORT', mappings: [{ from: '13', to: 'D13' }] },
        ]),
      ]),
      workspace([
        { type: 'led.on', id: 'x', inputs: { PIN: pin('zarn_shadow_dropdown_led_on_PIN', '13'), MS: { shadow: { type: 'math_number', fields: { NUM: 5 } } } } },
      ]),
    );
    expect(JSON.parse(run.workspaceAfterJson).blocks.blocks[0].inputs).toEqual({
      PORT: pin('zarn_shadow_dropdown_led_set_PORT', 'D13'),
      MS: { shadow: { type: 'math_number', fields: { NUM: 5 } } },
    });
    expect(run.plan.changedBlocks.map((b) => b.changes)).toEqual([3]);
    const collision = workspace([{ type: 'k', inputs: { A: pin('zarn_shadow_dropdown_k_A', '1'), B: pin('zarn_shadow_dropdown_k_B', '2') } }]);
    expect(() => dry_run(prepared([step('a', '1.0.0', '2.0.0', [{ op: 'renameField', block_type: 'k', from: 'A', to: 'B' }])]), collision)).toThrow('FIELD_NAME_COLLISION');
  });

  it.each([
    ['two paths', [step('a', '=1.0.0', '1.1.0'), step('b', '>=1.1.0 <2.0.0', '2.0.0'), step('c', '1.0.0', '2.0.0')], [], 'MULTIPLE_VERSION_PATHS'],
    ['a cycle', [step('a', '>=1.0.0 <2.0.0', '1.5.0'), step('b', '1.5.0', '2.0.0')], [], 'VERSION_PATH_CYCLE'],
    ['no path', [step('a', '=1.2.0', '2.0.0')], [], 'NO_VERSION_PATH'],
    ['a field collision', [step('a', '1.0.0', '2.0.0', [{ op: 'renameField', block_type: 'k', from: 'A', to: 'B' }])], [{ type: 'k', fields: { A: 1, B: 2 } }], 'FIELD_NAME_COLLISION'],
    ['a number mapping for a text value', [step('a', '1.0.0', '2.0.0', [{ op: 'mapEnum', block_type: 'k', field: 'M', mappings: [{ from: 1, to: 2 }] }])], [{ type: 'k', fields: { M: '1' } }], 'ENUM_VALUE_UNMAPPED'],
    ['overlapping renames', [step('a', '1.0.0', '2.0.0', [{ op: 'renameBlockType', from: 'k', to: 'm' }, { op: 'renameBlockType', from: 'k', to: 'n' }])], [], 'CONFLICTING_OPERATIONS'],
  ])('refuses %s and changes nothing', (_, migrations, blocks, code) => {
    const before = workspace(blocks);
    expect(() => dry_run(prepared(migrations), before)).toThrow(`积木包迁移无法确定执行：${code}`);
  });

  it.each([
    [{ expiresAt: new Date(Date.now() - 1).toISOString() }, '积木包迁移预览已过期，请重新选择安装包'],
    [{ token: 'x' }, '积木包迁移事务身份无效'],
    [{ projectFromContentSha256: null }, '工程缺少可验证的旧包版本或内容哈希'],
    [{ migrationManifest: { schema_version: 1, package_id: 'acme.leds', migrations: [step('a', '1.0.0', '2.0.0')], extra: 1 } }, 'Unknown property "extra" is forbidden'],
  ])('refuses the prepared transaction %j', (extra, message) => {
    expect(() => dry_run(prepared([step('a', '1.0.0', '2.0.0')], extra), workspace([]))).toThrow(message);
  });

  it('orders versions by SemVer precedence', () => {
    expect(compare_versions('2.0.0-rc.1', '2.0.0')).toBe(-1);
    expect(compare_versions('1.0.0-alpha.10', '1.0.0-alpha.9')).toBe(1);
    expect(compare_versions('1.0.0+build', '1.0.0')).toBe(0);
  });
});
