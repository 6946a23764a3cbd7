import { translator } from '../../i18n/i18n';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { prepare_debug_build } from './debug_build';
import type { DebugBuild } from './debug_build';
import { DebugRun } from './debug_run';
import type { DebugRunHost } from './debug_run';
import { block_marker } from '../codegen/markers';
import { block_token } from './protocol';
import { trace_limits } from './trace_model';
import type { TraceSnapshot } from './trace_model';

const code = ['void setup() {', `  a(); ${block_marker('A')}`, '}', 'void loop() {', `  b(); ${block_marker('B')}`, '}'].join('\n');

function build(mode: 'breakpoint' | 'trace'): DebugBuild {
  const result = prepare_debug_build({ code, session: 's1', mode, breakpoints: new Set(['B']), limits: trace_limits() });
  if (!result.ok) throw new Error(result.error);
  return result.value;
}

class Host implements DebugRunHost {
  sent: string[] = [];
  notices: string[] = [];
  terminal: string[] = [];
  highlighted: (string | null)[] = [];
  traces: (TraceSnapshot | null)[] = [];
  failSends = false;
  send = (line: string) => {
    this.sent.push(line.trim());
    return this.failSends ? Promise.reject(new Error('closed')) : Promise.resolve();
  };
  notify = (text: string) => void this.notices.push(text);
  writeTerminal = (line: string) => void this.terminal.push(line);
  highlight = (blockId: string | null) => void this.highlighted.push(blockId);
  showTrace = (snapshot: TraceSnapshot | null) => void this.traces.push(snapshot);
  blockLabel = (blockId: string) => `block ${blockId}`.repeat(20);
  t = translator('zh-CN');
}

const frame = (body: string) => `\x1e@@ZARNDBG|${body}\r\n`;

describe('debug run', () => {
  let host: Host;
  let run: DebugRun;
  beforeEach(() => {
    vi.useFakeTimers();
    host = new Host();
    run = new DebugRun(host);
  });
  afterEach(() => vi.useRealTimers());

  it('attaches, pauses, resumes and ends on the board word, keeping program text visible', async () => {
    run.begin('breakpoint', build('breakpoint'), 1);
    run.uploaded(true);
    await vi.advanceTimersByTimeAsync(1100);
    expect(host.sent).toEqual(['@@ZARNDBG|s1|CMD|ATTACH|1', '@@ZARNDBG|s1|CMD|ATTACH|2', '@@ZARNDBG|s1|CMD|ATTACH|3']);
    expect(run.received(`hi\r\n${frame('other|ATTACHED|RUNNING|3')}${frame('s1|ATTACHED|RUNNING|3')}`)).toBe('hi\r\n');
    expect(run.snapshot().phase).toBe('running');
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.sent).toHaveLength(3);
    run.received(frame(`s1|PAUSED|${block_token('B')}|3`));
    expect(run.snapshot()).toMatchObject({ phase: 'paused', pausedBlockId: 'B' });
    expect(run.snapshot().pausedBlockLabel).toHaveLength(60);
    // The notice that the program runs gives way to one that it is paused, once.
    expect(host.notices).toEqual(['断点调试已连接，程序正在运行', `程序已在断点暂停：${run.snapshot().pausedBlockLabel}`]);
    run.continue();
    run.continue();
    expect(host.sent.slice(3)).toEqual(['@@ZARNDBG|s1|CMD|CONTINUE|4']);
    // A late repeat of the pause before the command is dropped.
    run.received(frame(`s1|PAUSED|${block_token('B')}|3`) + frame('s1|RESUMED|continue|4'));
    expect(run.snapshot()).toMatchObject({ phase: 'running', pendingCommand: null, pausedBlockId: null });
    await vi.advanceTimersByTimeAsync(5000);
    expect(run.snapshot().phase).toBe('running');
    run.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.sent.at(-1)).toBe('@@ZARNDBG|s1|CMD|STOP|5');
    expect(run.received(`${frame('s1|STOPPED|5')}tick\r\n`)).toBe('tick\r\n');
    expect(run.snapshot().active).toBe(false);
    expect(host.terminal.at(-1)).toBe('调试已结束；板上仍是调试固件，正式使用请点“普通上传”');
  });

  it('re-attaches after a board restart and becomes unresponsive without an answer', async () => {
    run.begin('breakpoint', build('breakpoint'), 1);
    run.uploaded(true);
    await vi.advanceTimersByTimeAsync(0);
    run.received(frame(`s1|ATTACHED|PAUSED|${block_token('B')}|1`));
    expect(run.snapshot().phase).toBe('paused');
    run.received(frame('s1|READY|0'));
    await vi.advanceTimersByTimeAsync(0);
    expect(run.snapshot().phase).toBe('connecting');
    expect(host.sent.at(-1)).toBe('@@ZARNDBG|s1|CMD|ATTACH|2');
    expect(host.highlighted.at(-1)).toBeNull();
    run.received(frame(`s1|ATTACHED|PAUSED|${block_token('B')}|2`));
    host.failSends = true;
    run.step();
    await vi.advanceTimersByTimeAsync(0);
    expect(run.snapshot().phase).toBe('unresponsive');
    expect(host.notices).toContain('调试命令发送失败，请检查串口连接');
    run.leave();
    expect(run.snapshot().active).toBe(false);
    expect(host.notices.at(-1)).toContain('仅退出桌面会话');
  });

  it('numbers commands past those the board took before a late READY', async () => {
    run.begin('breakpoint', build('breakpoint'), 1);
    run.uploaded(true);
    await vi.advanceTimersByTimeAsync(1100);
    // The board took ATTACH 3; its READY from before that arrives only now.
    run.received(frame('s1|READY|0'));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.sent.at(-1)).toBe('@@ZARNDBG|s1|CMD|ATTACH|4');
    run.received(frame('s1|ATTACHED|RUNNING|3'));
    expect(run.snapshot().phase).toBe('connecting');
    run.received(frame('s1|ATTACHED|RUNNING|4') + frame(`s1|PAUSED|${block_token('B')}|4`));
    expect(run.snapshot().phase).toBe('paused');
    run.step();
    expect(host.sent.at(-1)).toBe('@@ZARNDBG|s1|CMD|STEP|5');
    run.received(frame('s1|RESUMED|step|5'));
    expect(run.snapshot().phase).toBe('running');
  });

  it('asks again for what it still wants when the port reopens, but not while the upload holds it', async () => {
    run.begin('breakpoint', build('breakpoint'), 1);
    run.reopened();
    expect(host.sent).toEqual([]);
    run.uploaded(true);
    await vi.advanceTimersByTimeAsync(0);
    run.received(frame(`s1|ATTACHED|PAUSED|${block_token('B')}|1`));
    expect(run.disconnected()).toBe(true);
    expect(run.snapshot()).toMatchObject({ active: true, phase: 'connecting', pausedBlockId: null });
    expect(host.terminal.at(-1)).toBe('[调试] 串口断开，会话已保留，正在自动重连。');
    run.reopened();
    await vi.advanceTimersByTimeAsync(0);
    expect(run.snapshot().phase).toBe('connecting');
    expect(host.sent.at(-1)).toBe('@@ZARNDBG|s1|CMD|ATTACH|2');
    expect(host.terminal.at(-1)).toBe('[调试] 串口已就绪，正在附加开发板上的调试固件。');
    run.received(frame('s1|ATTACHED|RUNNING|2'));
    run.stop();
    run.reopened();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.sent.slice(-2)).toEqual(['@@ZARNDBG|s1|CMD|STOP|3', '@@ZARNDBG|s1|CMD|STOP|4']);
    expect(host.terminal.at(-1)).toBe('[调试] 串口已恢复，正在重新发送结束命令并等待开发板确认。');
    run.received(frame('s1|STOPPED|4'));
    expect(run.snapshot().active).toBe(false);
    // Leaving the view stops the board without waiting for it.
    run.begin('breakpoint', build('breakpoint'), 1);
    run.abandon();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.sent.at(-1)).toBe('@@ZARNDBG|s1|CMD|STOP|5');
    expect(run.snapshot().active).toBe(false);
  });

  it('gives up attaching after ten seconds', async () => {
    run.begin('trace', build('trace'), 0);
    run.uploaded(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(host.sent).toHaveLength(20);
    expect(run.snapshot().active).toBe(false);
    expect(host.terminal).toEqual(['轨迹附加超时，尚未收到采样；板上仍是轨迹固件，可重置后重试或普通上传']);
  });

  it('publishes trace samples, first hits at once and later ones at most every 200 ms', async () => {
    run.begin('trace', build('trace'), 0);
    run.uploaded(true);
    await vi.advanceTimersByTimeAsync(0);
    run.received(frame('s1|ATTACHED|RUNNING|1') + frame('s1|TRACE|0|10|F') + frame('s1|TRACE|1|20|F'));
    expect(host.traces.at(-1)).toMatchObject({ covered: 2, coverage: 100 });
    const published = host.traces.length;
    run.received(frame('s1|TRACE|1|30|S') + frame('s1|TRACE|1|40|S') + frame('s1|TRACE|7|50|S'));
    expect(host.traces.length).toBe(published);
    await vi.advanceTimersByTimeAsync(200);
    expect(host.traces.length).toBe(published + 1);
    expect(host.traces.at(-1)).toMatchObject({ sampledHits: 4, unknownEvents: 1 });
  });
});
