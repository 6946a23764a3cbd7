import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { read_board_libraries } from './block_libraries';
import { confirm_installs, install_toast, operation_banner, type InstallResult } from './library_operations';

const en = translator('en-US');
const checking = (packageId: string): InstallResult => ({ key: packageId, name: packageId, status: 'checking', packageId, reason: null, detail: '' });

describe('registry install confirmation', () => {
  const libraries = read_board_libraries([
    { id: 'ok', user_installed: true },
    { id: 'blocked', user_installed: true, runtime_activation: { state: 'quality-blocked', reason: 'gate said no' } },
    { id: 'board', user_installed: false },
  ]);
  it('resolves each checking install against the list', () => {
    const results = confirm_installs([checking('ok'), checking('blocked'), checking('board'), { ...checking('x'), status: 'failed' }], libraries);
    expect(results.map(({ status, reason, detail }) => [status, reason, detail])).toEqual([
      ['installed', null, ''],
      ['unconfirmed', 'runtimeDisabled', 'gate said no'],
      ['unconfirmed', 'notVisible', ''],
      ['failed', null, ''],
    ]);
    expect(install_toast(results, en)).toEqual({ text: 'Installed 1 · failed 1 · to confirm 2', success: false });
    expect(confirm_installs([checking('ok')], null)[0].reason).toBe('refreshFailed');
  });

  it('shows the queue position and at least 4 % of progress', () => {
    const operation = { kind: 'cloud-install' as const, label: 'L', stage: 'S', current: 1, total: 3, startedAt: 1000 };
    expect(operation_banner(operation, 3450, en)).toEqual({ label: 'L', waited: 'Waited 2.5s', stage: 'S', queue: 'Queue 1/3', progress: 4 });
    expect(operation_banner({ ...operation, current: 3 }, 1000, en).progress).toBeCloseTo(66.67, 1);
    expect(operation_banner({ ...operation, total: 1 }, 1000, en).queue).toBeNull();
  });
});
