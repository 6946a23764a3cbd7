import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { rebuild_last_working_locked } from './locked_rebuild';

const passed = { status: 'passed', globalLibrariesUsed: false, log: 'compiled\n', dependencyCount: 1, fqbn: 'arduino:avr:uno', lockSha256: 'f'.repeat(64), artifactGate: 'sealed upload-ready artifacts', buildPath: '/b' };

function host(answer: unknown, streamed = '') {
  const lines: string[] = [];
  const calls: unknown[] = [];
  return {
    lines,
    calls,
    host: {
      invoke: async (command: string, args: Record<string, unknown>) => {
        calls.push({ command, args });
        return answer;
      },
      log: (line: string) => lines.push(line),
      streamed: () => streamed,
      t: translator('zh-CN'),
    },
  };
}

describe('the locked rebuild of the last working version', () => {
  it('reports the proof of a passed rebuild, its log once', async () => {
    const fresh = host(JSON.stringify(passed));
    await rebuild_last_working_locked(fresh.host, '/p/Blink.zarn');
    expect(fresh.calls).toEqual([{ command: 'rebuild_last_working_version_locked', args: { projectPath: '/p/Blink.zarn' } }]);
    expect(fresh.lines).toEqual([
      '正在验证 zarn.lock 并准备锁定依赖复编译…',
      'compiled',
      '[锁定依赖复编译] 通过：1 个依赖，未读取全局 Arduino 库。',
      '[锁定依赖复编译] FQBN: arduino:avr:uno',
      `[锁定依赖复编译] zarn.lock: ${'f'.repeat(64)}`,
      '[锁定依赖复编译] 产物证据: sealed upload-ready artifacts',
      '[锁定依赖复编译] 构建目录: /b',
    ]);
    const streamed = host(JSON.stringify(passed), 'x\ncompiled\ny');
    await rebuild_last_working_locked(streamed.host, '/p/Blink.zarn');
    expect(streamed.lines).not.toContain('compiled');
  });

  it('trusts no other answer, and refuses an unsaved project before asking', async () => {
    for (const answer of [JSON.stringify({ ...passed, globalLibrariesUsed: true }), JSON.stringify({ ...passed, status: 'failed' }), passed, 'not json']) {
      const run = host(answer);
      await expect(rebuild_last_working_locked(run.host, '/p/Blink.zarn')).rejects.toThrow('锁定依赖复编译没有返回可信的隔离证据');
      expect(run.lines.at(-1)).toBe('锁定依赖复编译失败：锁定依赖复编译没有返回可信的隔离证据');
    }
    const unsaved = host(JSON.stringify(passed));
    await expect(rebuild_last_working_locked(unsaved.host, ' ')).rejects.toThrow('当前工程尚未保存，无法读取可用版本锁');
    expect(unsaved.calls).toEqual([]);
  });
});
