import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import type { SerialHandoff } from '../build_run/build_run';
import { restore_last_working_firmware } from './firmware_restore';

/** A serial monitor that records what the restore does to it; `failures` reopen attempts fail first. */
function monitor(open: boolean, failures: number) {
  const events: string[] = [];
  let sequence = 0;
  let left = failures;
  const serial: SerialHandoff = {
    state: () => ({ open, port: open ? '/dev/ttyACM0' : null, baud: 9600, autoReconnectArmed: false, storedBaud: 115200 }),
    nextSequence: () => ++sequence,
    sequence: () => sequence,
    stopAutoReconnect: () => events.push('stop-reconnect'),
    close: async () => void events.push('close'),
    markClosed: () => events.push('closed'),
    setStoredBaud: () => {},
    reopen: async (port, baud) => {
      events.push(`reopen ${port} ${baud}`);
      if (left-- > 0) throw new Error('port not back yet');
    },
    clear: () => {},
    writeTerminal: () => {},
  };
  return { serial, events };
}

function host(serial: SerialHandoff | null, answer: () => Promise<unknown>) {
  const lines: string[] = [];
  const calls: unknown[] = [];
  return {
    lines,
    calls,
    host: {
      invoke: (command: string, args: Record<string, unknown>) => {
        calls.push({ command, args });
        return answer();
      },
      serial,
      log: (line: string) => lines.push(line),
      t: translator('zh-CN'),
      sleep: async () => {},
    },
  };
}

describe('restoring the last working firmware', () => {
  it('closes the open monitor, flashes, and reopens it on the same port and baud', async () => {
    const { serial, events } = monitor(true, 2);
    const { host: restoreHost, lines, calls } = host(serial, async () => 'avrdude done.\n');
    await restore_last_working_firmware(restoreHost, '/p/lamp.zarn', '/dev/ttyACM0');
    expect(calls).toEqual([{ command: 'restore_last_working_firmware', args: { projectPath: '/p/lamp.zarn', port: '/dev/ttyACM0' } }]);
    expect(events).toEqual(['stop-reconnect', 'close', 'closed', 'reopen /dev/ttyACM0 9600', 'reopen /dev/ttyACM0 9600', 'reopen /dev/ttyACM0 9600']);
    expect(lines).toEqual(['正在准备恢复上一个可用固件…', '恢复固件前自动关闭串口监视器…', 'avrdude done.', '上一个可用固件恢复成功。']);
  });

  it('reports a failure, still gives the monitor back, and says when it cannot', async () => {
    const { serial, events } = monitor(true, 4);
    const { host: restoreHost, lines } = host(serial, async () => {
      throw '恢复固件未开始：另一项串口操作正在进行，请等待其结束后重试';
    });
    await expect(restore_last_working_firmware(restoreHost, '/p/lamp.zarn', '/dev/ttyACM0')).rejects.toBeTruthy();
    expect(events.filter((event) => event.startsWith('reopen'))).toHaveLength(4);
    expect(lines).toContain('恢复失败：恢复固件未开始：另一项串口操作正在进行，请等待其结束后重试');
    expect(lines.at(-1)).toBe('固件已处理，但串口监视器恢复失败：port not back yet');
  });

  it('leaves a closed monitor closed', async () => {
    const { serial, events } = monitor(false, 0);
    const { host: restoreHost } = host(serial, async () => '');
    await restore_last_working_firmware(restoreHost, '/p/lamp.zarn', '/dev/ttyUSB0');
    expect(events).toEqual(['stop-reconnect']);
  });
});
