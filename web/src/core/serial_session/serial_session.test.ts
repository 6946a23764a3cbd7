import { translator } from '../../i18n/i18n';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { read_baud, SerialSession } from './serial_session';

interface Call {
  command: string;
  args?: Record<string, unknown>;
}

// A session over a scripted core: `open`, `close` and `state` decide the monitor commands' answers.
function fixture(
  open: (args: Record<string, unknown>) => Promise<unknown> = async () => null,
  close: () => Promise<unknown> = async () => null,
  state: () => Promise<unknown> = async () => null,
) {
  const calls: Call[] = [];
  const lines: string[] = [];
  const notices: string[] = [];
  const stored = new Map<string, string>();
  const session = new SerialSession({
    invoke: (command, args) => {
      calls.push({ command, args });
      if (command === 'open_serial_monitor') return open(args ?? {});
      if (command === 'serial_monitor_state') return state();
      return command === 'close_serial_monitor' ? close() : Promise.resolve(null);
    },
    t: translator('zh-CN'),
    read_setting: (key) => stored.get(key) ?? null,
    write_setting: (key, value) => void stored.set(key, value),
  });
  session.attach_output({ line: (text) => lines.push(text) });
  session.attach_shell({ notify: (text) => notices.push(text), show: () => {} });
  const commands = () => calls.map((call) => call.command);
  return { session, calls, commands, lines, notices, stored };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('SerialSession', () => {
  it('reconnects after 1, 2, 3, 4, 5 and 5 seconds, then stops', async () => {
    let opens = 0;
    const { session, lines, notices } = fixture(async () => {
      opens += 1;
      if (opens > 1) throw 'Failed to open serial port /dev/ttyACM0: No such file or directory';
    });
    await session.openMonitor('/dev/ttyACM0', 9600, 'manual');
    session.disconnected('device reports readiness to read but returned no data');
    expect(session.snapshot()).toMatchObject({ port: null, reconnectArmed: true, reconnectAttempts: 1 });

    const waits: string[] = [];
    for (const seconds of [1, 2, 3, 4, 5, 5]) {
      waits.push(lines.filter((line) => line.includes('秒后尝试重连')).at(-1)!);
      await vi.advanceTimersByTimeAsync(seconds * 1000 - 1);
      const before = opens;
      await vi.advanceTimersByTimeAsync(1);
      expect(opens, `attempt after ${seconds} s`).toBe(before + 1);
    }
    expect(waits).toEqual([1, 2, 3, 4, 5, 5].map((seconds, index) => `[系统] 串口断开，${seconds} 秒后尝试重连 (${index + 1}/6)...`));
    expect(lines).toContain('[系统] 断开原因: device reports readiness to read but returned no data');
    expect(lines).toContain('[系统] 第 6 次重连失败: Failed to open serial port /dev/ttyACM0: No such file or directory');
    expect(lines.at(-1)).toBe('[系统] 自动重连已停止，请检查设备连接后手动重新打开串口。');
    expect(notices.at(-1)).toBe('串口自动重连失败，请检查设备连接');
    expect(session.snapshot()).toMatchObject({ reconnectArmed: false, port: null });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(opens).toBe(7);
  });

  it('reopens the lost port when it returns and resets the attempts', async () => {
    let present = true;
    const { session, lines } = fixture(async () => {
      if (!present) throw 'port is gone';
    });
    const rescan = vi.fn(async () => {});
    session.set_rescan(rescan);
    await session.openMonitor('/dev/ttyACM0', 115200, 'manual');
    present = false;
    session.disconnected('gone');
    await vi.advanceTimersByTimeAsync(1000);
    present = true;
    await vi.advanceTimersByTimeAsync(2000);
    expect(rescan).toHaveBeenCalledTimes(2);
    expect(lines.at(-1)).toBe('[系统] 串口已自动重连：/dev/ttyACM0 @ 115200 波特率');
    expect(session.snapshot()).toMatchObject({ port: '/dev/ttyACM0', baud: 115200, reconnectAttempts: 0, reconnectArmed: true });
  });

  it('names the port it retries, and the toolbar opens that port while none is selected', async () => {
    let present = true;
    const { session, calls, notices } = fixture(async () => {
      if (!present) throw 'port is gone';
    });
    await session.openMonitor('/dev/ttyACM0', 115200, 'manual');
    expect(session.snapshot().retryPort).toBeNull();
    present = false;
    session.disconnected('gone');
    expect(session.snapshot()).toMatchObject({ port: null, retryPort: '/dev/ttyACM0' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(session.snapshot()).toMatchObject({ retryPort: '/dev/ttyACM0', reconnectAttempts: 2 });

    present = true;
    await session.toggle(null, '');
    expect(notices).not.toContain('请先选择端口');
    expect(calls.at(-1)).toEqual({ command: 'open_serial_monitor', args: { port: '/dev/ttyACM0', baud: 115200 } });
    expect(session.snapshot()).toMatchObject({ port: '/dev/ttyACM0', retryPort: null });

    // Once reconnection gives up nothing is retried, and nothing is named.
    present = false;
    session.disconnected('gone again');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(session.snapshot()).toMatchObject({ reconnectArmed: false, retryPort: null });
    await session.toggle(null, '');
    expect(notices.at(-1)).toBe('请先选择端口');
  });

  it("a new page shows the core's open monitor as it is: open, with its port and rate, and reconnecting when lost", async () => {
    const open = async () => ({ port: '/dev/ttyACM0', baud: 9600 });
    const { session, commands } = fixture(undefined, undefined, open);
    expect(await session.take_over_core_monitor()).toBe('/dev/ttyACM0');
    expect(session.snapshot()).toMatchObject({ port: '/dev/ttyACM0', baud: 9600, selectedBaud: 9600, reconnectArmed: true });
    await session.toggle(null, '');
    expect(commands()).toEqual(['serial_monitor_state', 'close_serial_monitor']);
    expect(session.snapshot().port).toBeNull();

    const lost = fixture(undefined, undefined, open).session;
    await lost.take_over_core_monitor();
    lost.disconnected('gone');
    expect(lost.snapshot()).toMatchObject({ port: null, reconnectArmed: true, retryPort: '/dev/ttyACM0' });
  });

  it('a page reloaded while the port is lost goes on reconnecting to it, and only to the device it lost', async () => {
    const { session, calls, lines } = fixture(
      async () => {
        throw '串口上已是另一台设备，不是断开的开发板，未自动打开，也未向它发送任何数据：/tmp/uno';
      },
      undefined,
      async () => ({ port: '/tmp/uno', baud: 115200, lost: true }),
    );
    expect(await session.take_over_core_monitor()).toBe('/tmp/uno');
    expect(session.snapshot()).toMatchObject({ port: null, reconnectArmed: true, retryPort: '/tmp/uno', reconnectAttempts: 1 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.at(-1)).toEqual({ command: 'open_serial_monitor', args: { port: '/tmp/uno', baud: 115200, sameDevice: true } });
    expect(lines).toContain('[系统] 第 1 次重连失败: 串口上已是另一台设备，不是断开的开发板，未自动打开，也未向它发送任何数据：/tmp/uno');
    expect(session.snapshot()).toMatchObject({ port: null, reconnectArmed: true, reconnectAttempts: 2 });
    // Once reconnection gives up, the core forgets the lost port, so that the next page starts none.
    await vi.advanceTimersByTimeAsync(30_000);
    expect(calls.at(-1)?.command).toBe('close_serial_monitor');
    expect(session.snapshot()).toMatchObject({ reconnectArmed: false, retryPort: null });
  });

  // A lost pseudo-terminal never comes back: the first attempt hears so from the core (which ends the lost
  // session and forgets the port), and the page stops trying, says why in its language and scans the ports
  // again, so that the list drops it; it closes nothing a user may open next.
  it('stops reconnecting at once when the lost port was a pseudo-terminal', async () => {
    const gone = '断开的是一个伪终端：它不会再回来，它的编号可能已交给另一个程序；未重新打开，也未向它发送任何数据，并已从串口菜单移除：/dev/pts/3';
    let opens = 0;
    const { session, calls, lines, notices } = fixture(async () => {
      opens += 1;
      if (opens > 1) throw gone;
    });
    let rescans = 0;
    session.set_rescan(async () => {
      rescans += 1;
    });
    await session.openMonitor('/dev/pts/3', 115200, 'manual');
    session.disconnected('Input/output error');
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.at(-1)?.command).toBe('open_serial_monitor');
    expect(lines.at(-1)).toBe(
      '[系统] 第 1 次重连失败: 断开的是一个伪终端，它不会再回来：它的编号可能已交给另一个程序，因此未重新打开它，也未向它发送任何数据，并已将它从串口菜单中移除。如需再次使用，请在串口菜单中重新添加它：/dev/pts/3',
    );
    // Once before the attempt, once after the refusal.
    expect(rescans).toBe(2);
    expect(notices.at(-1)).toMatch(/^断开的是一个伪终端，它不会再回来/);
    expect(session.snapshot()).toMatchObject({ port: null, reconnectArmed: false, retryPort: null, reconnectAttempts: 0 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(opens).toBe(2);
    expect(calls.filter((call) => call.command === 'close_serial_monitor')).toEqual([]);
  });

  it("says the core's refusals of an open in the interface language", async () => {
    const rows: Array<[string, string]> = [
      [
        '串口上已是另一台设备，不是断开的开发板，未自动打开，也未向它发送任何数据：/tmp/uno',
        'Another device is at the port now, not the board that was disconnected; it was not opened and nothing was sent to it: /tmp/uno',
      ],
      [
        '串口监视器未打开：真机体检、上传或另一串口监视器操作正在进行',
        'The serial monitor was not opened: a device check, an upload or another serial monitor operation is running',
      ],
      ['Failed to open serial port /tmp/uno', 'Failed to open serial port /tmp/uno'],
      ['/dev/pts/2 is a terminal in use by a program', "/dev/pts/2 is a terminal a program runs in, not a serial port: choose the board's own port"],
    ];
    for (const [refusal, english] of rows) {
      const notices: string[] = [];
      const session = new SerialSession({
        invoke: async (command) => {
          if (command === 'open_serial_monitor') throw refusal;
          return null;
        },
        t: translator('en-US'),
        read_setting: () => null,
        write_setting: () => {},
      });
      session.attach_shell({ notify: (text) => notices.push(text), show: () => {} });
      await session.toggle('/tmp/uno', '');
      expect(notices, refusal).toEqual([english]);
    }
  });

  it('a new page shows no monitor unless the core answers with a port and a rate', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const answers: Array<() => Promise<unknown>> = [
      async () => null,
      async () => ({ port: '', baud: 9600 }),
      async () => ({ port: '/dev/ttyACM0' }),
      async () => ({ port: '/dev/ttyACM0', baud: 0 }),
      async () => {
        throw 'poisoned lock: another task failed inside';
      },
    ];
    for (const answer of answers) {
      const { session } = fixture(undefined, undefined, answer);
      expect(await session.take_over_core_monitor()).toBeNull();
      expect(session.snapshot().port).toBeNull();
    }
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it("an open asked for while the core's monitor is being read waits for the answer", async () => {
    let answer: (state: unknown) => void = () => {};
    const { session, commands } = fixture(undefined, undefined, () => new Promise((resolve) => (answer = resolve)));
    void session.take_over_core_monitor();
    const opening = session.openMonitor('/dev/ttyUSB0', 115200, 'manual');
    await vi.advanceTimersByTimeAsync(0);
    expect(commands()).toEqual(['serial_monitor_state']);
    answer({ port: '/dev/ttyACM0', baud: 9600 });
    await opening;
    expect(commands()).toEqual(['serial_monitor_state', 'open_serial_monitor']);
    expect(session.snapshot()).toMatchObject({ port: '/dev/ttyUSB0', baud: 115200 });
  });

  it('counts and marks the lines the core dropped for this monitor and ignores malformed counts', async () => {
    const { session, lines } = fixture();
    await session.openMonitor('/dev/ttyACM0', 115200, 'manual');
    for (const payload of [{ floodedLines: 120 }, { floodedLines: -3 }, { floodedLines: 1.5 }, { floodedLines: '9' }, null, 7, { floodedLines: 5 }]) {
      session.core_flooded(payload);
    }
    expect(session.flooded_lines).toBe(125);
    expect(lines.slice(1)).toEqual(['[系统] 显示跟不上数据，跳过了 120 行', '[系统] 显示跟不上数据，跳过了 5 行']);
    await session.openMonitor('/dev/ttyACM1', 115200, 'switch-baud');
    expect(session.flooded_lines).toBe(0);
  });

  it('a take-over stops a pending reconnection attempt', async () => {
    const { session, commands } = fixture();
    await session.openMonitor('/dev/ttyACM0', 115200, 'manual');
    session.disconnected('gone');
    session.next_sequence();
    session.stop_reconnect();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(commands()).toEqual(['open_serial_monitor']);
  });

  it('discards an open answered after the sequence moved on, closing the port again', async () => {
    let answer: () => void = () => {};
    const { session, commands } = fixture(() => new Promise((resolve) => (answer = () => resolve(null))));
    const sequence = session.next_sequence();
    const restoring = session.openMonitor('/dev/ttyACM0', 115200, 'restore', sequence);
    session.next_sequence();
    answer();
    await expect(restoring).rejects.toThrow(translator('zh-CN')('serial:serialSession.restoreSuperseded'));
    expect(commands()).toEqual(['open_serial_monitor', 'close_serial_monitor']);
    expect(session.snapshot()).toMatchObject({ port: null, reconnectArmed: false });
  });

  it('a restore reopens with its own message and rearms reconnection', async () => {
    const { session, lines, notices } = fixture();
    const sequence = session.next_sequence();
    session.stop_reconnect();
    await session.openMonitor('/dev/ttyACM0', 57600, 'restore', sequence);
    expect(lines).toEqual(['[系统] 已恢复串口监视器：/dev/ttyACM0 @ 57600 波特率']);
    expect(notices).toEqual(['已恢复串口监视器']);
    expect(session.snapshot()).toMatchObject({ port: '/dev/ttyACM0', baud: 57600, reconnectArmed: true });
  });

  it('switches to the newest settings 120 ms after the last change and keeps the terminal with a marker line', async () => {
    const { session, calls, lines } = fixture();
    await session.openMonitor('/dev/ttyACM0', 115200, 'manual');
    session.settings_changed('/dev/ttyACM0', 9600);
    await vi.advanceTimersByTimeAsync(100);
    session.settings_changed('/dev/ttyACM0', 57600);
    await vi.advanceTimersByTimeAsync(119);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.slice(1)).toEqual([
      { command: 'close_serial_monitor', args: undefined },
      { command: 'open_serial_monitor', args: { port: '/dev/ttyACM0', baud: 57600 } },
    ]);
    expect(lines.at(-1)).toBe('[系统] 波特率已切换至 57600');
    expect(session.snapshot()).toMatchObject({ baud: 57600, switching: false });
  });

  // The line after a move names what changed (another port is no baud change, nothing open is an open),
  // and the history before it stays.
  it.each([
    ['the baud rate', '/dev/ttyACM0', 9600, '[系统] 波特率已切换至 9600'],
    ['the port', '/dev/ttyUSB0', 115200, '[系统] 串口已切换至 /dev/ttyUSB0 @ 115200 波特率'],
    ['the port and the baud rate', '/dev/ttyUSB0', 9600, '[系统] 串口已切换至 /dev/ttyUSB0 @ 9600 波特率'],
    ['from a closed monitor', '/dev/ttyUSB0', 9600, '[系统] 串口已打开：/dev/ttyUSB0 @ 9600 波特率'],
  ])('a move of %s keeps the history and says what changed', async (name, port, baud, line) => {
    const { session, lines } = fixture();
    const opened = name !== 'from a closed monitor';
    if (opened) await session.openMonitor('/dev/ttyACM0', 115200, 'manual');
    await session.switch_to(port, baud);
    expect(lines).toEqual(opened ? ['[系统] 串口已打开：/dev/ttyACM0 @ 115200 波特率', line] : [line]);
    expect(session.snapshot()).toMatchObject({ port, baud });
  });

  it('a failed switch leaves the monitor closed and says so', async () => {
    let opens = 0;
    const { session, notices } = fixture(async () => {
      opens += 1;
      if (opens > 1) throw 'port is busy';
    });
    await session.openMonitor('/dev/ttyACM0', 115200, 'manual');
    session.settings_changed('/dev/ttyUSB0', 115200);
    await vi.advanceTimersByTimeAsync(120);
    expect(session.snapshot()).toMatchObject({ port: null, switching: false });
    expect(notices.at(-1)).toBe('串口端口或波特率切换失败');
  });

  it('the toolbar switch takes the baud rate of the sketch, refuses without a port and closes an open monitor', async () => {
    const { session, calls, lines, stored } = fixture();
    await session.toggle(null, '');
    expect(lines).toEqual(['[错误] 请先选择端口']);
    await session.toggle('/dev/ttyACM0', 'void setup() {\n  Serial.begin(9600);\n}\n');
    expect(calls.at(-1)).toEqual({ command: 'open_serial_monitor', args: { port: '/dev/ttyACM0', baud: 9600 } });
    expect(stored.get('zarn.serial.baudRate')).toBe('9600');
    await session.toggle('/dev/ttyACM0', '');
    expect(calls.at(-1)?.command).toBe('close_serial_monitor');
    expect(lines.at(-1)).toBe('[系统] 串口已真正关闭，端口已经释放。');
    expect(session.snapshot()).toMatchObject({ port: null, reconnectArmed: false });
  });

  it('a port held by another program fails the open with its text', async () => {
    const { session, lines, notices } = fixture(async () => {
      throw 'Failed to open serial port /dev/ttyACM0: port is busy';
    });
    await session.toggle('/dev/ttyACM0', '');
    expect(lines).toEqual(['[错误] Failed to open serial port /dev/ttyACM0: port is busy']);
    expect(notices).toEqual(['Failed to open serial port /dev/ttyACM0: port is busy']);
    expect(session.is_open).toBe(false);
  });

  it('keeps lines written before a terminal listens and hands them over', async () => {
    const session = new SerialSession({ invoke: async () => null, t: translator('zh-CN'), read_setting: () => null, write_setting: () => {} });
    await session.openMonitor('/dev/ttyACM0', 115200, 'restore');
    const lines: string[] = [];
    session.attach_output({ line: (text) => lines.push(text) });
    expect(lines).toEqual(['[系统] 已恢复串口监视器：/dev/ttyACM0 @ 115200 波特率']);
  });

  it('sends text plus line ending as UTF-8 and ignores blank input', async () => {
    const { session, calls } = fixture();
    expect(await session.send_text('  ', '\r\n')).toBe(false);
    expect(await session.send_text('温度', '\n')).toBe(true);
    expect(calls).toEqual([{ command: 'send_serial_data', args: { data: [0xe6, 0xb8, 0xa9, 0xe5, 0xba, 0xa6, 0x0a] } }]);
  });

  it('lets a holder of the port refuse closing and sending, and tells it when the port reopens', async () => {
    const { session, commands, notices } = fixture();
    const refusals: Record<string, string | null> = { close: 'hold on', send: 'protocol only', settings: null, open: null };
    let reopened = 0;
    const release = session.attach_guard({ refusal: (action) => refusals[action], opened: () => void (reopened += 1), disconnected: () => true, reconnectFailed: () => null });
    await session.toggle('/dev/ttyACM0', '');
    expect(reopened).toBe(1);
    await session.toggle('/dev/ttyACM0', '');
    expect(await session.send_text('hello', '\n')).toBe(false);
    expect(commands()).toEqual(['open_serial_monitor']);
    expect(notices.slice(-2)).toEqual(['hold on', 'protocol only']);
    expect(session.is_open).toBe(true);
    release();
    await session.toggle('/dev/ttyACM0', '');
    expect(commands()).toEqual(['open_serial_monitor', 'close_serial_monitor']);
  });

  it('keeps reconnecting for a holder that keeps its session when the port is lost', async () => {
    let opens = 0;
    const { session, notices, lines } = fixture(async () => {
      opens += 1;
      if (opens > 1) throw 'Failed to open serial port /dev/ttyACM0: No such file or directory';
    });
    await session.openMonitor('/dev/ttyACM0', 115200, 'manual');
    session.attach_guard({ refusal: () => null, opened: () => {}, disconnected: () => true, reconnectFailed: () => 'session kept' });
    session.disconnected('gone');
    expect(notices).not.toContain('串口已断开');
    expect(session.snapshot()).toMatchObject({ port: null, reconnectArmed: true, reconnectAttempts: 1 });
    expect(lines).toContain('[系统] 串口断开，1 秒后尝试重连 (1/6)...');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(notices.at(-1)).toBe('session kept');
  });
});

describe('read_baud', () => {
  it.each([
    ['9600', 9600],
    ['74880', 74880],
    ['12345', 115200],
    ['', 115200],
    [null, 115200],
  ])('%s reads as %d', (stored, baud) => expect(read_baud(stored)).toBe(baud));

});
