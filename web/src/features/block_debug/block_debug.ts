// The main window's block debug and trace runs: the one run, fed by the serial data the core sends,
// and the steps that check the project, build the instrumented sketch and upload it.
import { useSyncExternalStore } from 'react';
import type * as Blockly from 'blockly/core';
import { subscribe } from '../../bridge/ipc';
import { prepare_debug_build } from '../../core/block_debug/debug_build';
import type { DebugBuild } from '../../core/block_debug/debug_build';
import { DebugRun } from '../../core/block_debug/debug_run';
import type { DebugMode, DebugRunState, DebugTone } from '../../core/block_debug/debug_run';
import { instrument_sketch } from '../../core/block_debug/instrument';
import { FrameSeparator, new_session_id } from '../../core/block_debug/protocol';
import type { TraceSnapshot } from '../../core/block_debug/trace_model';
import { trace_limits } from '../../core/block_debug/trace_model';
import { payload_bytes } from '../../core/serial_console/terminal_feed';
import { utf8_bytes } from '../../core/serial_session/serial_session';
import { pick } from '../../i18n/i18n';
import { serial_session } from '../serial/serial_session';
import { breakpoint_store } from './breakpoints';

/** What the run asks of the window while one is shown. */
export interface DebugShell {
  notify(text: string, tone: DebugTone): void;
  writeTerminal(line: string): void;
  highlight(blockId: string | null): void;
  showTrace(snapshot: TraceSnapshot | null): void;
  blockLabel(blockId: string): string;
}

let shell: DebugShell | null = null;

export const block_debug_run = new DebugRun({
  send: (line) => serial_session.send_bytes(utf8_bytes(line)),
  notify: (text, tone) => shell?.notify(text, tone),
  writeTerminal: (line) => shell?.writeTerminal(line),
  highlight: (blockId) => shell?.highlight(blockId),
  showTrace: (snapshot) => shell?.showTrace(snapshot),
  blockLabel: (blockId) => shell?.blockLabel(blockId) ?? blockId,
  text: (zh, en) => pick(zh, en),
});

export function attach_debug_shell(next: DebugShell): () => void {
  shell = next;
  return () => {
    if (shell === next) shell = null;
  };
}

function text_decoder(): (payload: unknown) => string | null {
  const decoder = new TextDecoder();
  return (payload) => {
    if (typeof payload === 'string') return payload;
    const bytes = payload_bytes(payload);
    return bytes ? decoder.decode(bytes, { stream: true }) : null;
  };
}

// The core's serial data reaches the run for the page's whole life.
let listening = false;
export function listen_for_debug_frames(): void {
  if (listening) return;
  listening = true;
  const decode = text_decoder();
  subscribe<unknown>('serial-data', ({ payload }) => {
    if (!block_debug_run.active) return;
    const text = decode(payload);
    if (text !== null) block_debug_run.received(text);
  });
}

/** For the terminal: while a run is active, the payload with the protocol's frames taken out. */
export function debug_terminal_filter(): (payload: unknown) => unknown {
  const decode = text_decoder();
  const separator = new FrameSeparator();
  let wasActive = false;
  return (payload) => {
    const active = block_debug_run.active;
    if (active !== wasActive) separator.reset();
    wasActive = active;
    if (!active) return payload;
    const text = decode(payload);
    return text === null ? payload : separator.push(text).visible;
  };
}

export function useDebugRun(): DebugRunState {
  return useSyncExternalStore(
    (listener) => block_debug_run.subscribe(listener),
    () => block_debug_run.snapshot(),
  );
}

const k_supported_target = /^(?:esp32:esp32:|esp8266:esp8266:|arduino:avr:)/i;

/** What a start reads of the window and the ways it uploads. */
export interface DebugStartContext {
  sourceMode: boolean;
  building: boolean;
  deviceCheckRunning: boolean;
  port: string | null;
  fqbn: string;
  workspace: Blockly.Workspace | null;
  /** The generated code with its block markers; throws when the blocks cannot generate. */
  code(): string;
  notify(text: string, tone: DebugTone): void;
  /** Uploads the debug build; true when the upload succeeded. */
  upload(build: DebugBuild, mode: DebugMode): Promise<boolean>;
  /** Whether the monitor is open on the port at the baud rate. */
  monitorReady(port: string, baud: number): boolean;
  /** Opens the monitor on the port at the baud rate (a reconnect). */
  reconnect(port: string, baud: number): Promise<void>;
}

/** Whether a block gets a checkpoint in the code as it is now. */
export function instrumentable(code: string, blockId: string): boolean {
  const result = instrument_sketch(code, { mode: 'breakpoint', breakpoints: new Set(), trackLimit: 1 });
  return result.ok && result.value.instrumented.includes(blockId);
}

const texts = {
  breakpoint: {
    deviceCheck: ['请等待真机体检结束后再启动积木调试', 'Wait for the device check to finish before debugging blocks'],
    active: ['积木调试已经在运行', 'Block debugging is already running'],
    noPort: ['积木调试需要先选择串口', 'Choose a serial port before debugging blocks'],
    target: ['积木断点当前支持 ESP32、ESP8266 与 Arduino AVR', 'Block breakpoints support ESP32, ESP8266 and Arduino AVR'],
    noSetup: ['生成代码中没有找到 setup()，无法启动积木调试', 'The generated code has no setup(); block debugging cannot start'],
    notReady: ['调试固件上传后串口尚未就绪', 'The serial port is not ready after the debug firmware upload'],
    reconnecting: ['调试固件已上传，正在自动连接调试串口', 'Debug firmware uploaded; connecting the debug port'],
    attaching: ['调试固件已上传，正在附加断点调试会话', 'Debug firmware uploaded; attaching the debug session'],
  },
  trace: {
    deviceCheck: ['请等待真机体检结束后再启动运行轨迹', 'Wait for the device check to finish before tracing'],
    active: ['已有积木调试或运行轨迹会话正在进行', 'A block debug or trace run is already active'],
    noPort: ['运行轨迹需要先选择串口', 'Choose a serial port before tracing'],
    target: ['运行轨迹当前支持 ESP32、ESP8266 与 Arduino AVR', 'Tracing supports ESP32, ESP8266 and Arduino AVR'],
    noSetup: ['生成代码中没有找到 setup()，无法启动积木轨迹', 'The generated code has no setup(); tracing cannot start'],
    notReady: ['轨迹固件上传后串口尚未就绪', 'The serial port is not ready after the trace firmware upload'],
    reconnecting: ['轨迹固件已上传，正在自动连接轨迹串口', 'Trace firmware uploaded; connecting the trace port'],
    attaching: ['轨迹固件已上传，正在附加非暂停运行轨迹', 'Trace firmware uploaded; attaching the trace'],
  },
} as const;

/** Checks, builds and uploads a debug or trace build, then leaves the rest to the run. */
export async function start_block_debug(mode: DebugMode, context: DebugStartContext): Promise<void> {
  const t = texts[mode];
  const say = (text: readonly [string, string], tone: DebugTone = 'error') => context.notify(pick(text[0], text[1]), tone);
  if (context.sourceMode) return say(['积木断点与运行轨迹仅用于积木模式，请先切回积木', 'Breakpoints and tracing work in block mode only; switch back to blocks first'], 'info');
  if (context.building) return;
  if (context.deviceCheckRunning) return say(t.deviceCheck);
  if (block_debug_run.active) return say(t.active);
  if (!context.port) return say(t.noPort);
  if (!k_supported_target.test(context.fqbn)) return say(t.target);
  const workspace = context.workspace;
  const breakpoints = workspace ? breakpoint_store(workspace).existing() : [];
  if (mode === 'breakpoint' && breakpoints.length === 0) return say(['请先右键积木添加断点', 'Right-click a block to add a breakpoint first']);
  let code: string;
  try {
    code = context.code();
  } catch (error) {
    return context.notify(error instanceof Error ? error.message : String(error), 'error');
  }
  if (!/\bvoid\s+setup\s*\(/.test(code)) return say(t.noSetup);
  const limits = trace_limits();
  const prepared = prepare_debug_build({ code, session: new_session_id(Date.now(), pick), mode, breakpoints: new Set(breakpoints), limits });
  if (!prepared.ok) return context.notify(prepared.error, 'error');
  const build = prepared.value;
  if (mode === 'breakpoint') {
    if (build.skippedBreakpoints.length === breakpoints.length) {
      return say(['所选积木没有可安全插入的语句边界，暂不支持运行断点；普通上传不受影响', 'The chosen blocks have no safe statement boundary for a breakpoint; normal uploads are not affected']);
    }
    if (build.skippedBreakpoints.length > 0) context.notify(pick(`已跳过 ${build.skippedBreakpoints.length} 个没有安全插桩位置的断点`, `Skipped ${build.skippedBreakpoints.length} breakpoints without a safe place`), 'info');
  } else {
    if (build.traceBlocks.length === 0) return say(['当前工程没有可执行、可采样的积木', 'The project has no block that runs and can be sampled']);
    if (build.omitted.length > 0) context.notify(pick(`轨迹固件上限为 ${limits.trackedBlocks} 个积木，已跳过 ${build.omitted.length} 个`, `The trace firmware tracks at most ${limits.trackedBlocks} blocks; skipped ${build.omitted.length}`), 'info');
    if (build.unsupported.length > 0) context.notify(pick(`有 ${build.unsupported.length} 个积木没有安全插桩位置，已从轨迹中排除并记录`, `${build.unsupported.length} blocks have no safe place and are left out of the trace`), 'info');
  }
  block_debug_run.begin(mode, build, breakpoints.length);
  const ok = await context.upload(build, mode);
  block_debug_run.uploaded(ok);
  if (!ok) return;
  const port = context.port;
  if (!context.monitorReady(port, build.baud)) {
    say(t.reconnecting, 'info');
    // Once open, the session tells the run, which attaches.
    context.reconnect(port, build.baud).catch(() => say(t.notReady));
    return;
  }
  say(t.attaching, 'info');
}
