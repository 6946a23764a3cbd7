import { translator } from '../../i18n/i18n';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { parse_board_text } from '../board_text/board_text';
import { fixture } from '../compile_doctor/fixtures/fixtures';
import { create_report_publishers } from '../compile_doctor/publishers';
import { BuildReportStore } from '../compile_doctor/report_store';
import { sha256_hex } from '../hash/sha256';
import { BuildRunner, last_working_version_capture, type BuildHost, type BuildSnapshot, type PreparedBuildInput, type SerialHandoff } from './build_run';

interface Deferred {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/** A page around the runner: the core's answers are held until the test releases them. */
function page(overrides: Partial<BuildSnapshot> = {}) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const pending = new Map<string, Deferred[]>();
  const notices: [string, string][] = [];
  const published: string[] = [];
  const store = new BuildReportStore();
  const warmups: unknown[] = [];
  let workspace = 'ws-1';
  let connected = true;
  const snapshot: BuildSnapshot = {
    target: { projectPath: '/p/lamp.zarn', windowId: 'win', openGeneration: 1, board: parse_board_text('arduino:avr:uno'), boardPackageId: 'pkg', coreId: 'arduino:avr', coreVersion: '1.8.6', port: '/dev/ttyACM0', extensionRevision: 0 },
    sourceMode: false,
    readOnly: null,
    deviceCheckRunning: false,
    targetDifference: null,
    packageNotReady: null,
    optionsState: 'ready',
    hasSavedOptions: false,
    unsupportedOptions: {},
    blockRuntimeLoading: false,
    foreignBlocks: [],
    transitionHolds: false,
    checkpointInput: (reason) => ({ projectPath: '/p/lamp.zarn', reason, options: '{}', blockCount: 1 }),
    ...overrides,
  };
  const host: BuildHost = {
    snapshot: () => snapshot,
    invoke: (command, args = {}) => {
      calls.push({ command, args });
      return new Promise((resolve, reject) => {
        const list = pending.get(command) ?? [];
        list.push({ resolve, reject });
        pending.set(command, list);
      });
    },
    connected: () => connected,
    t: translator('zh-CN'),
    notify: (message, kind) => notices.push([kind, message]),
    showLog: () => {},
    syncSources: () => {},
    generatedUpdatePending: () => false,
    source: (override) => ({ code: override ?? 'void setup() {}\nvoid loop() {}\n', sourceMapJson: '{"map":1}', workspaceJson: '{}' }),
    preflight: () => true,
    extraSources: { pending: () => false, saveAll: async () => true },
    workspaceSha256: () => workspace,
    clearIssues: () => {},
    clearBlockMarks: () => {},
    markBlockErrors: () => published.push('marks'),
    createReports: (context) => create_report_publishers({ ...context, store, storage: null }),
    serial: null,
    foregroundSucceeded: (request) => warmups.push(request),
  };
  const runner = new BuildRunner(host);
  const answer = async (command: string, value: unknown, fail = false) => {
    await vi.waitFor(() => expect(pending.get(command)?.length).toBeGreaterThan(0));
    const next = pending.get(command)!.shift()!;
    if (fail) next.reject(value);
    else next.resolve(value);
  };
  const commands = () => calls.map((call) => call.command);
  return { runner, host, snapshot, calls, commands, answer, notices, published, store, warmups, edit: () => (workspace = 'ws-2'), disconnect: () => (connected = false) };
}

const k_size_lines =
  'Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.\nGlobal variables use 9 bytes (0%) of dynamic memory, leaving 2039 bytes for local variables. Maximum is 2048 bytes.\n';
const compiled = JSON.stringify({ path: '/build/out', log: k_size_lines, artifacts: ['/build/out/sketch.ino.hex'], diagnostics: { fqbn: 'arduino:avr:uno' } });

function upload_answer(runId: string, fqbn = 'arduino:avr:uno') {
  return JSON.stringify({ kind: 'zarn-upload-result', schemaVersion: 1, success: true, runId, fqbn, log: 'avrdude done\n', compileLog: 'Sketch uses 924 bytes\n', baselineFailure: null });
}

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('compile run', () => {
  it('runs one build for two quick presses, sends exactly the compile arguments, publishes and unlocks', async () => {
    const { runner, calls, answer, store, warmups, commands } = page();
    const first = runner.startBuild(false);
    expect(await runner.startBuild(false)).toBe(false);
    await answer('compile_sketch', compiled);
    expect(await first).toBe(true);
    expect(commands().filter((command) => command === 'compile_sketch')).toHaveLength(1);
    const args = calls.find((call) => call.command === 'compile_sketch')!.args;
    expect(Object.keys(args).sort()).toEqual(['boardPackageId', 'code', 'fqbn', 'projectId', 'projectPath', 'runId', 'sourceMapJson', 'workspaceFingerprint']);
    expect(args.projectId).toBe('win:/p/lamp.zarn:1');
    expect(args.runId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(runner.log.text).toContain('[信息] 目标 FQBN: arduino:avr:uno');
    expect(runner.log.text).toMatch(/Maximum is 2048 bytes\.\n编译成功，用时 [\d.]+ 秒。\n产物文件（1）:\n\/build\/out\/sketch.ino.hex\n$/);
    expect(store.getState().doctor).toMatchObject({ success: true });
    expect(store.getState().resources).not.toBeNull();
    expect(warmups).toEqual([expect.objectContaining({ fqbn: 'arduino:avr:uno', code: args.code })]);
    expect(runner.state).toMatchObject({ compiling: false, foregroundRunId: null, evidence: null, progress: { stage: 'idle' } });
  });

  it('does not repeat a log the build already streamed, and reads a plain answer as the output path', async () => {
    const { runner, answer } = page();
    const run = runner.startBuild(false);
    await vi.waitFor(() => expect(runner.state.compiling).toBe(true));
    runner.onBuildLog(k_size_lines);
    runner.onBuildProgress({ percentage: 90, message: 'Linking firmware' });
    expect(runner.state.progress.stage).toBe('linking');
    await answer('compile_sketch', '/plain/path');
    await run;
    expect(runner.log.text.split('Sketch uses 924 bytes')).toHaveLength(2);
    expect(runner.log.text).toContain('产物文件: /plain/path');
    runner.onBuildLog('after the run\n');
    expect(runner.log.text).not.toContain('after the run');
  });

  it('adds the lines of a real answer\'s log that the stream did not carry, and none twice', async () => {
    const { runner, answer } = page();
    const run = runner.startBuild(false);
    await vi.waitFor(() => expect(runner.state.compiling).toBe(true));
    const streamed = fixture('uno_compile.stream.log');
    const answered = fixture('uno_compile.answer.log');
    runner.onBuildLog(streamed);
    await answer('compile_sketch', JSON.stringify({ path: '/build/out', log: answered, artifacts: [], diagnostics: { fqbn: 'arduino:avr:uno' } }));
    await run;
    const count = (text: string, line: string) => text.split('\n').filter((each) => each === line).length;
    for (const line of answered.split('\n').filter((each) => each.trim() !== '')) {
      expect([line, count(runner.log.text, line)]).toEqual([line, Math.max(count(streamed, line), count(answered, line))]);
    }
  });

  it('keeps the log of a build whose project was edited meanwhile but publishes nothing for it', async () => {
    const { runner, answer, published, store, edit } = page();
    const run = runner.startBuild(false);
    edit();
    await answer('compile_sketch', compiled);
    expect(await run).toBe(true);
    expect(runner.log.text).toContain('编译成功');
    expect(store.getState().doctor).toBeNull();
    expect(store.getState().resources).toBeNull();
    expect(published).toEqual([]);
  });

  it('reports a failed compile with the core text unchanged and marks blocks', async () => {
    const { runner, answer, published, store, notices } = page();
    const run = runner.startBuild(false);
    await answer('compile_sketch', 'sketch.ino:3:1: error: expected', true);
    expect(await run).toBe(false);
    expect(runner.log.text).toContain('\n\n失败: sketch.ino:3:1: error: expected\n');
    expect(store.getState().doctor).toMatchObject({ success: false });
    expect(store.getState().issues.length).toBeGreaterThan(0);
    expect(published).toEqual(['marks']);
    // The notice names the failure: its first error, under the sketch's own name.
    expect(notices).toContainEqual(['error', '编译失败：lamp.ino:3:1: error: expected']);
    expect(runner.state.compiling).toBe(false);
  });

  it('drops the answers of a run left behind when the page goes away', async () => {
    const { runner, answer, store, commands } = page();
    const run = runner.startBuild(false);
    await vi.waitFor(() => expect(runner.state.compiling).toBe(true));
    runner.leave();
    expect(commands()).toContain('cancel_foreground_build');
    await answer('compile_sketch', compiled);
    expect(await run).toBe(false);
    expect(runner.log.text).not.toContain('编译成功');
    expect(store.getState().doctor).toBeNull();
    expect(runner.state.compiling).toBe(false);
  });
});

describe('leaving the page', () => {
  it('gives the open monitor back and shows it closed, so a reopened view never claims the port', async () => {
    const events: string[] = [];
    let open = true;
    let sequence = 0;
    const serial: SerialHandoff = {
      state: () => ({ open, port: open ? '/dev/ttyACM0' : null, baud: open ? 115200 : null, autoReconnectArmed: open, storedBaud: 115200 }),
      nextSequence: () => ++sequence,
      sequence: () => sequence,
      stopAutoReconnect: () => events.push('stop-reconnect'),
      close: async () => void events.push('close'),
      markClosed: () => {
        open = false;
        events.push('closed');
      },
      setStoredBaud: () => {},
      reopen: async () => {},
      clear: () => {},
      writeTerminal: () => {},
    };
    const { runner, host } = page();
    host.serial = serial;
    runner.leave();
    expect(events).toEqual(['stop-reconnect', 'closed', 'close']);
    expect(serial.state().open).toBe(false);
  });
});

describe('without a connection', () => {
  it('refuses a build at once with the reason, sending nothing', async () => {
    const { runner, notices, disconnect, calls } = page();
    disconnect();
    expect(await runner.startBuild(false)).toBe(false);
    expect(calls).toEqual([]);
    expect(runner.state.compiling).toBe(false);
    expect(notices).toEqual([['error', '与 Zarn 核心的连接已断开，未开始编译']]);
    expect(runner.log.text).toContain('[错误] 与 Zarn 核心的连接已断开，本次编译未开始。');
  });
});

describe('cancel', () => {
  it('ends the run as cancelled once the core confirms and the compile rejects', async () => {
    const { runner, answer, calls, notices } = page();
    const run = runner.startBuild(false);
    await vi.waitFor(() => expect(runner.state.compiling).toBe(true));
    const cancel = runner.cancelActiveBuild();
    expect(runner.state.cancelling).toBe(true);
    await answer('cancel_foreground_build', 'Foreground build cancelled');
    await cancel;
    expect(calls.find((call) => call.command === 'cancel_foreground_build')!.args).toEqual({ runId: runner.state.foregroundRunId });
    await answer('compile_sketch', 'Compilation cancelled', true);
    expect(await run).toBe(false);
    expect(runner.log.text).toContain('[信息] Foreground build cancelled\n');
    expect(runner.log.text).toContain('[信息] 后端已确认本次构建取消，正在恢复串口和界面状态。\n[信息] 编译或上传已安全取消。\n');
    expect(runner.log.text).not.toContain('失败:');
    expect(notices).toContainEqual(['info', '编译或上传已安全取消']);
    expect(runner.state).toMatchObject({ compiling: false, cancelling: false });
    expect(runner.cancelRequested.size).toBe(0);
  });

  it('keeps the run and the button usable when the core cannot confirm; a finished build still succeeds', async () => {
    const { runner, answer } = page();
    const run = runner.startBuild(false);
    await vi.waitFor(() => expect(runner.state.compiling).toBe(true));
    const cancel = runner.cancelActiveBuild();
    await answer('cancel_foreground_build', 'no such run', true);
    await cancel;
    expect(runner.state).toMatchObject({ compiling: true, cancelling: false });
    expect(runner.cancelRequested.size).toBe(0);
    expect(runner.log.text).toContain('[错误] 无法确认后台任务已经停止：no such run');
    await answer('compile_sketch', compiled);
    expect(await run).toBe(true);
    expect(runner.log.text).not.toContain('安全取消');
  });

  it('lets a run go at once when the connection is lost, and drops its late answer', async () => {
    const { runner, answer, notices, disconnect, commands } = page();
    const run = runner.startBuild(false);
    await vi.waitFor(() => expect(runner.state.compiling).toBe(true));
    disconnect();
    await runner.cancelActiveBuild();
    expect(commands()).not.toContain('cancel_foreground_build');
    expect(runner.state).toMatchObject({ compiling: false, cancelling: false, foregroundRunId: null });
    expect(notices.at(-1)).toEqual(['info', '编译或上传已取消']);
    await answer('compile_sketch', compiled);
    expect(await run).toBe(false);
    expect(runner.log.text).not.toContain('编译成功');
  });

  it('never sends an upload whose cancellation was asked for while the checkpoint ran', async () => {
    const { runner, answer, commands } = page();
    const run = runner.startBuild(true);
    await vi.waitFor(() => expect(commands()).toContain('create_project_checkpoint'));
    const cancel = runner.cancelActiveBuild();
    await answer('cancel_foreground_build', 'ok');
    await cancel;
    await answer('create_project_checkpoint', 'No space left on device', true);
    expect(await run).toBe(false);
    expect(commands()).not.toContain('upload_sketch');
    expect(runner.log.text).toContain('编译或上传已安全取消');
  });
});

describe('upload run', () => {
  it('goes on after a failed checkpoint and checks that the answer is its own', async () => {
    const { runner, answer, calls, store } = page();
    const run = runner.startBuild(true);
    expect(calls.find((call) => call.command === 'create_project_checkpoint')?.args).toEqual({
      input: { projectPath: '/p/lamp.zarn', reason: 'before_upload', options: '{}', blockCount: 1 },
    });
    await answer('create_project_checkpoint', 'No space left on device', true);
    await vi.waitFor(() => expect(calls.some((call) => call.command === 'upload_sketch')).toBe(true));
    const args = calls.find((call) => call.command === 'upload_sketch')!.args;
    expect(args).toMatchObject({ port: '/dev/ttyACM0', probeMemory: true, lastWorkingVersion: null, structuredResult: true });
    await answer('upload_sketch', upload_answer(args.runId as string));
    expect(await run).toBe(true);
    expect(runner.log.text).toContain('[检查点警告] 自动保存失败，本次操作仍会继续：');
    expect(runner.log.text).toMatch(/avrdude done\n普通固件上传成功，用时 [\d.]+ 秒。\n$/);
    expect(store.getState().doctor).toMatchObject({ success: true });
    expect(runner.uploadRecord?.baselineFailure).toBeNull();
  });

  // The core's failure is English tool text; the notice speaks the page's language, the log keeps it all.
  it.each([
    ['Upload failed: the board was disconnected during the upload. Reconnect the board and upload again.', '上传失败：上传过程中开发板断开了连接。重新连接开发板，重新扫描串口后再上传一次。'],
    ['/dev/null is not a serial port', '上传失败：/dev/null 不是串口。重新扫描串口，在串口菜单中重新选择开发板的端口。'],
    ['/dev/ptmx is not a serial port', '上传失败：/dev/ptmx 不是串口。重新扫描串口，在串口菜单中重新选择开发板的端口。'],
    ['No serial port at /dev/ttyUSB7', '上传失败：无法使用串口 /dev/ttyUSB7。连接开发板，重新扫描串口并重新选择它的端口后再上传。'],
    [
      'Upload failed: the board stopped answering during the write. Unplug the board, plug it back in and upload again; if it stops again, check its cable and power supply.',
      '上传失败：写入固件时开发板停止了应答。拔下开发板再插上，然后重新上传；如果再次停止，检查数据线和供电。',
    ],
    [
      "Upload failed: the upload tool stopped responding while the board's port was still present. Unplug the board, plug it back in and upload again.",
      '上传失败：上传工具停止了响应。拔下开发板再插上，然后重新上传。',
    ],
    ['Upload failed: tool crashed', '上传失败：Upload failed: tool crashed'],
  ])('names the failure %j in the page language', async (failure, toast) => {
    const { runner, answer, notices } = page();
    const run = runner.startBuild(true);
    await answer('create_project_checkpoint', null);
    await answer('upload_sketch', failure, true);
    expect(await run).toBe(false);
    expect(notices.at(-1)).toEqual(['error', toast]);
    expect(runner.log.text).toContain(`失败: ${failure}\n`);
  });

  it.each([
    ['another run', (runId: string) => upload_answer(`${runId}x`), false],
    ['another board', (runId: string) => upload_answer(runId, 'arduino:avr:nano'), false],
    ['a legacy plain text', () => 'avrdude: 924 bytes written', true],
  ])('%s', async (_name, make, ok) => {
    const { runner, answer, calls, published, store } = page();
    const run = runner.startBuild(true);
    await answer('create_project_checkpoint', null);
    await vi.waitFor(() => expect(calls.some((call) => call.command === 'upload_sketch')).toBe(true));
    await answer('upload_sketch', make(calls.find((call) => call.command === 'upload_sketch')!.args.runId as string));
    expect(await run).toBe(ok);
    if (ok) expect(runner.log.text).toContain('avrdude: 924 bytes written');
    else {
      expect(runner.log.text).toContain(`失败: ${translator('zh-CN')('build:answers.uploadIdentityMismatch')}`);
      expect(store.getState().doctor).toBeNull();
      expect(published).toEqual(['marks']);
      expect(runner.uploadRecord).toBeNull();
    }
  });

  it('hands the open monitor over: closed before the upload, reopened on the same port and baud after it', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      const events: string[] = [];
      let sequence = 0;
      let reopenFailures = 1;
      const serial: SerialHandoff = {
        state: () => ({ open: true, port: '/dev/ttyUSB7', baud: 57600, autoReconnectArmed: false, storedBaud: 9600 }),
        nextSequence: () => ++sequence,
        sequence: () => sequence,
        stopAutoReconnect: () => events.push('stop-reconnect'),
        close: async () => void events.push('close'),
        markClosed: () => events.push('closed'),
        setStoredBaud: () => {},
        reopen: async (port, baud, reason) => {
          events.push(`reopen ${port} ${baud} ${reason}`);
          if (reopenFailures-- > 0) throw new Error('busy');
        },
        clear: () => events.push('clear'),
        writeTerminal: () => {},
      };
      const { runner, host, answer, calls } = page();
      host.serial = serial;
      const run = runner.startBuild(true);
      await answer('create_project_checkpoint', null);
      await vi.waitFor(() => expect(calls.some((call) => call.command === 'upload_sketch')).toBe(true));
      expect(events).toEqual(['stop-reconnect', 'close', 'closed']);
      await answer('upload_sketch', upload_answer(calls.find((call) => call.command === 'upload_sketch')!.args.runId as string));
      await vi.runAllTimersAsync();
      expect(await run).toBe(true);
      expect(events.slice(3)).toEqual(['reopen /dev/ttyUSB7 57600 restore', 'reopen /dev/ttyUSB7 57600 restore']);
      expect(runner.log.text).toMatch(/上传前自动关闭串口监视器\.\.\.\n\[Timing\] 串口监视器已同步关闭并释放端口：\d+ms\n/);
      expect(runner.log.text).toMatch(/普通固件上传结束后已恢复串口监视器（\d+ms）。\n$/);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('an AI-verified upload', () => {
  const k_code = 'void setup() {}\nvoid loop() {}\n';
  const verified = (check: () => void = () => {}) => ({ uploadMode: 'normal' as const, aiUpload: { source: sha256_hex(k_code), members: 'members-1', check } });

  it('sends the verified member identity with the upload', async () => {
    const { runner, answer, calls } = page();
    const run = runner.startBuild(true, verified());
    await answer('create_project_checkpoint', null);
    await vi.waitFor(() => expect(calls.some((call) => call.command === 'upload_sketch')).toBe(true));
    const args = calls.find((call) => call.command === 'upload_sketch')!.args;
    expect(Object.keys(args).slice(-3)).toEqual(['lastWorkingVersion', 'expectedMemberIdentity', 'structuredResult']);
    expect(args.expectedMemberIdentity).toBe('members-1');
    await answer('upload_sketch', upload_answer(args.runId as string));
    expect(await run).toBe(true);
  });

  it.each<[string, (setup: ReturnType<typeof page>) => Parameters<BuildRunner['startBuild']>[1], string | null]>([
    ['another main program', () => ({ uploadMode: 'normal', aiUpload: { source: sha256_hex('other'), members: 'm', check: () => {} } }), '当前主程序与通过验证的候选不同，未上传'],
    [
      'a stale grant',
      () =>
        verified(() => {
          throw new Error('单次上传授权已失效，未启动新的刷写');
        }),
      '单次上传授权已失效，未启动新的刷写',
    ],
    ['unsaved extra sources', (setup) => ((setup.host.extraSources.pending = () => true), verified()), null],
  ])('%s uploads nothing', async (_name, options, toast) => {
    const setup = page();
    expect(await setup.runner.startBuild(true, options(setup))).toBe(false);
    expect(setup.commands()).toEqual([]);
    if (toast) expect(setup.notices.at(-1)).toEqual(['error', toast]);
  });

  it('is refused when the project changed while the checkpoint was saved', async () => {
    const { runner, answer, commands, edit, notices } = page();
    const run = runner.startBuild(true, verified());
    edit();
    await answer('create_project_checkpoint', null);
    expect(await run).toBe(false);
    expect(commands()).not.toContain('upload_sketch');
    expect(notices.at(-1)![1]).toContain('工程已变化，未启动 AI 上传');
  });
});

describe('gates', () => {
  it.each<[string, Partial<BuildSnapshot>, boolean, string, string | null]>([
    ['read-only project', { readOnly: 'protected' }, false, '工程处于只读保护模式，已阻止编译和上传', '[工程保护] 当前工程未被安全反序列化。'],
    ['device check', { deviceCheckRunning: true }, false, '请等待真机体检结束后再编译或上传', null],
    ['package not ready', { packageNotReady: 'core missing' }, false, '板卡包未就绪，已阻止编译', '[板卡包门禁] 已阻止编译：core missing'],
    ['unsupported options', { unsupportedOptions: { cpu: 'old', speed: '8' } }, false, '存在当前板卡不支持的旧配置，已阻止构建', '当前板卡不支持配置 cpu=old、speed=8。'],
    ['upload without a port', { target: { projectPath: null, windowId: 'w', openGeneration: 0, board: parse_board_text('a:b:c'), boardPackageId: '', coreId: '', coreVersion: '', port: '', extensionRevision: 0 } }, true, '请先选择串口', '错误：未选择串口。'],
    ['foreign blocks', { foreignBlocks: [{ type: 'servo_write', extension: 'esp.ext' }] }, false, '工程包含其他板卡包的积木，已阻止构建', '已阻止构建：servo_write（来自 esp.ext）'],
  ])('%s refuses before anything is sent', async (_name, overrides, isUpload, toast, line) => {
    const { runner, notices, commands } = page(overrides);
    expect(await runner.startBuild(isUpload)).toBe(false);
    expect(commands()).toEqual([]);
    expect(notices.at(-1)![1]).toBe(toast);
    if (line) expect(runner.log.text).toContain(line);
    else expect(runner.log.text).toBe('');
  });

  it('refuses when the blocks cannot generate code, with the error in the log', async () => {
    const { runner, host, notices } = page();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.source = () => {
      throw new Error('bad block');
    };
    expect(await runner.startBuild(false)).toBe(false);
    expect(notices.at(-1)).toEqual(['error', '当前积木无法生成代码，编译尚未开始']);
    expect(runner.log.text).toBe('[错误] 生成当前积木源码失败：bad block\n');
  });
});

describe('builds queued while saved board options are verified', () => {
  it('starts the queued build once the options validate', async () => {
    const { runner, answer, commands, snapshot } = page({ optionsState: 'loading', hasSavedOptions: true });
    expect(await runner.startBuild(false)).toBe(false);
    expect(await runner.startBuild(false)).toBe(false);
    expect(runner.state.preparing).toBe(true);
    expect(runner.log.text.match(/\[准备\] 正在校验工程保存的板卡选项/g)).toHaveLength(1);
    // Resolved, the options join the FQBN: still the same board.
    snapshot.optionsState = 'ready';
    snapshot.target.board = parse_board_text('arduino:avr:uno:cpu=atmega328old');
    runner.optionsSettled('ready', parse_board_text('arduino:avr:uno:cpu=atmega328old'), 'pkg');
    expect(runner.state.preparing).toBe(false);
    await answer('compile_sketch', compiled);
    await vi.waitFor(() => expect(runner.state.compiling).toBe(false));
    expect(commands()).toEqual(['compile_sketch', 'observe_compiled_resources', 'create_project_checkpoint']);
  });

  it('drops the queued build when the board changed first', async () => {
    const { runner, commands } = page({ optionsState: 'loading', hasSavedOptions: true });
    await runner.startBuild(true);
    runner.optionsSettled('ready', parse_board_text('arduino:avr:nano'), 'pkg');
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(runner.log.text).toContain('[准备] 板卡已变化，已取消上一块板卡等待中的构建请求。');
    expect(commands()).toEqual([]);
  });

  it('starts at once without saved options, and refuses one-off firmware', async () => {
    const plain = page({ optionsState: 'loading', hasSavedOptions: false });
    const run = plain.runner.startBuild(false);
    await plain.answer('compile_sketch', compiled);
    expect(await run).toBe(true);
    const debug = page({ optionsState: 'loading', hasSavedOptions: true });
    expect(await debug.runner.startBuild(true, { uploadMode: 'debug', codeOverride: 'x' })).toBe(false);
    expect(debug.runner.log.text).toContain('[准备] 调试/轨迹固件包含一次性源码');
  });
});

describe('the last working version an upload keeps', () => {
  const state = { projectPath: '/p/lamp.zarn', workspaceJson: '{}', board: 'arduino:avr:uno', boardPackageId: 'pkg', options: '{}', blockCount: 3 };
  const input = (fqbn: string, extra: Partial<PreparedBuildInput> = {}) =>
    ({ isUpload: true, isInstrumentedUpload: false, compileCode: 'void loop() {}', board: parse_board_text(fqbn), request: { fqbn }, checkpointInput: state, ...extra }) as unknown as PreparedBuildInput;

  it('is the state prepared for a normal AVR or ESP32 upload with the sketch it uploads', () => {
    expect(last_working_version_capture(input('arduino:avr:uno:cpu=atmega328'))).toEqual({
      projectPath: '/p/lamp.zarn',
      workspaceJson: '{}',
      generatedCode: 'void loop() {}',
      board: 'arduino:avr:uno',
      boardPackageId: 'pkg',
      boardOptionsJson: '{}',
      blockCount: 3,
    });
    expect(last_working_version_capture(input('esp32:esp32:esp32s3'))).not.toBeNull();
  });

  it('is not sent for debug or trace firmware, other boards, compiles or a state that is not whole', () => {
    for (const [fqbn, extra] of [
      ['arduino:avr:uno', { isInstrumentedUpload: true }],
      ['arduino:avr:uno', { isUpload: false }],
      ['arduino:avr:uno', { checkpointInput: null }],
      ['arduino:avr:uno', { checkpointInput: { ...state, workspaceJson: undefined } }],
      ['arduino:samd:zero', {}],
      ['esp32:other:board', {}],
      ['arduino:avr', {}],
    ] as const) {
      expect(last_working_version_capture(input(fqbn, extra as Partial<PreparedBuildInput>)), `${fqbn} ${JSON.stringify(extra)}`).toBeNull();
    }
  });
});
