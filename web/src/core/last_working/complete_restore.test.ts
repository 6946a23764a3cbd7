import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { complete_restore } from './complete_restore';

function host(steps: string[], fail: string | null = null, protect = true) {
  return {
    invoke: async (command: string, args: Record<string, unknown>) => {
      steps.push(`${command} ${JSON.stringify(args)}`);
      if (command === fail) throw new Error(`${command} failed`);
      return command === 'restore_last_working_dependencies' ? { restored: ['Servo'], alreadyMatching: ['Wire', 'SPI'] } : 'avrdude done.\n';
    },
    serial: null,
    log: (line: string) => steps.push(`log ${line}`),
    t: translator('zh-CN'),
    sleep: async () => {},
    protect: async () => {
      steps.push('protect');
      return protect;
    },
    restoreProject: async () => void steps.push('project'),
  };
}

describe('the complete restore', () => {
  it('protects the state, puts the libraries back, flashes and then loads the project', async () => {
    const steps: string[] = [];
    await complete_restore(host(steps), '/p/lamp.zarn', '/dev/ttyACM0', '1.8.6');
    expect(steps).toEqual([
      'protect',
      'restore_last_working_dependencies {"projectPath":"/p/lamp.zarn","currentCoreVersion":"1.8.6"}',
      'log 正在准备恢复上一个可用固件…',
      'restore_last_working_firmware {"projectPath":"/p/lamp.zarn","port":"/dev/ttyACM0"}',
      'log avrdude done.',
      'log 上一个可用固件恢复成功。',
      'log [上一个可用版本] 依赖恢复完成：恢复 1 个，已一致 2 个。',
      'project',
    ]);
  });

  it('stops at the first failing step and leaves the project alone', async () => {
    for (const [fail, protect, last] of [
      [null, false, 'protect'],
      ['restore_last_working_dependencies', true, 'restore_last_working_dependencies {"projectPath":"/p/lamp.zarn","currentCoreVersion":""}'],
      ['restore_last_working_firmware', true, 'log [上一个可用版本] 依赖恢复完成：恢复 1 个，已一致 2 个。'],
    ] as const) {
      const steps: string[] = [];
      await expect(complete_restore(host(steps, fail, protect), '/p/lamp.zarn', '/dev/ttyACM0', '')).rejects.toBeTruthy();
      expect(steps.at(-1), String(fail)).toBe(last);
      expect(steps).not.toContain('project');
    }
  });
});
