import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import { parse_board_text } from '../board_text/board_text';
import { SerialSession } from '../serial_session/serial_session';
import { DeviceCheck } from './device_check';

const port = '/dev/ttyUSB0';

function report(requestId: number, fqbn: string) {
  return {
    schemaVersion: 1,
    requestId,
    outcome: 'complete',
    target: { requestedFqbn: fqbn, resolvedFqbn: fqbn },
    device: { chip: 'ESP32-S3', portBefore: port, mac: '24:ec:4a:00:11:22' },
    memory: { flashBytes: 16 * 1024 * 1024 },
    checks: [{ id: 'device-handshake', state: 'pass', title: '开发板握手成功' }],
  };
}

/** A check against a real serial session whose core answers from `answers`. */
function setup(fqbn: string, answers: Record<string, (args?: Record<string, unknown>) => unknown> = {}) {
  const calls: string[] = [];
  const notices: [string, string][] = [];
  const selection = { board: parse_board_text(fqbn), port: port as string | null };
  const invoke = async (command: string, args?: Record<string, unknown>) => {
    calls.push(command);
    return answers[command]?.(args) ?? null;
  };
  const session = new SerialSession({ invoke, t: translator('zh-CN'), read_setting: () => null, write_setting: () => {} });
  const check = new DeviceCheck({
    invoke,
    session,
    selection: () => selection,
    building: () => false,
    debugActive: () => false,
    notify: (text, tone) => void notices.push([text, tone]),
    openHealthPanel: () => {},
    choosePort: () => {},
    hideLoading: () => void notices.push(['', 'hidden']),
    wait: async () => {},
  });
  return { calls, notices, selection, session, check };
}

describe('device check', () => {
  it('refuses an AVR target before anything is sent', async () => {
    const { calls, notices, check } = setup('arduino:avr:uno');
    await check.start();
    expect(calls).toEqual([]);
    expect(notices).toEqual([['真机体检 P0 当前仅支持 ESP32 系列；当前开发板 arduino:avr:uno 不在其中，请通过上传程序和串口监视器检查它', 'error']]);
  });

  it('takes the port from the monitor, keeps the report and gives the port back', async () => {
    const fqbn = 'esp32:esp32:esp32s3';
    const { calls, notices, session, check } = setup(fqbn, { inspect_device: (args) => report((args!.request as { requestId: number }).requestId, fqbn) });
    await session.openMonitor(port, 115200, 'manual');
    calls.length = 0;
    await check.start();
    expect(calls).toEqual(['close_serial_monitor', 'inspect_device', 'open_serial_monitor']);
    expect(session.snapshot()).toMatchObject({ port, baud: 115200 });
    expect(check.snapshot()).toMatchObject({ running: false, report: { requestId: 1, device: { mac: '24:EC:4A:00:11:22' } } });
    expect(notices.at(-1)).toEqual(['真机体检通过', 'success']);
  });

  it('drops the result when the port changes during the check', async () => {
    const fqbn = 'esp32:esp32:esp32s3';
    const { calls, notices, selection, session, check } = setup(fqbn, {
      inspect_device: (args) => {
        selection.port = '/dev/ttyUSB1';
        return report((args!.request as { requestId: number }).requestId, fqbn);
      },
    });
    await session.openMonitor(port, 115200, 'manual');
    calls.length = 0;
    await check.start();
    expect(calls).toEqual(['close_serial_monitor', 'inspect_device']);
    expect(check.snapshot()).toEqual({ running: false, report: null });
    expect(notices.slice(-2).map(([, tone]) => tone)).toEqual(['loading', 'hidden']);
  });

  it('records a failed check and says so when the monitor cannot be restored', async () => {
    const { calls, notices, session, check } = setup('esp32:esp32:esp32', {
      inspect_device: () => {
        throw new Error('esptool could not connect');
      },
    });
    await session.openMonitor(port, 9600, 'manual');
    calls.length = 0;
    let opens = 0;
    const open = session.openMonitor.bind(session);
    session.openMonitor = async (...args) => {
      opens += 1;
      if (args[2] === 'restore') throw new Error('busy');
      return open(...args);
    };
    await check.start();
    expect(opens).toBe(5);
    expect(check.snapshot().report?.checks).toMatchObject([{ id: 'device-probe-failed', evidence: 'esptool could not connect' }]);
    expect(session.is_open).toBe(false);
    expect(notices.at(-1)).toEqual(['体检已结束，但串口监视器恢复失败，请手动重开', 'error']);
  });
});
