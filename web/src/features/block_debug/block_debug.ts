// The main window's block debug and trace runs: the one run, fed by the serial data the core sends,
// and the steps that check the project, build the instrumented sketch and upload it.
import type { TextVars } from '../../i18n/i18n';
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
import { t } from '../../i18n/i18n';
import { serial_session } from '../serial/serial_session';
import { breakpoint_store } from './breakpoints';
import { board_platform, type BoardText } from '../../core/board_text/board_text';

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
  t: (key, vars) => t(key, vars),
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

const k_supported_platforms = ['esp32:esp32', 'esp8266:esp8266', 'arduino:avr'];

/** What a start reads of the window and the ways it uploads. */
export interface DebugStartContext {
  sourceMode: boolean;
  building: boolean;
  deviceCheckRunning: boolean;
  port: string | null;
  board: BoardText | null;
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
    deviceCheck: 'editor:blockDebug.waitForTheDeviceCheck',
    active: 'editor:blockDebug.blockDebuggingIsAlreadyRunning',
    noPort: 'editor:blockDebug.chooseASerialPortBefore',
    target: 'editor:blockDebug.blockBreakpointsSupportEsp32Esp8266',
    noSetup: 'editor:blockDebug.theGeneratedCodeHasNo',
    notReady: 'editor:blockDebug.theSerialPortIsNot',
    reconnecting: 'editor:blockDebug.debugFirmwareUploadedConnectingThe',
    attaching: 'editor:blockDebug.debugFirmwareUploadedAttachingThe',
  },
  trace: {
    deviceCheck: 'editor:blockDebug.waitForTheDeviceCheck2',
    active: 'editor:blockDebug.aBlockDebugOrTrace',
    noPort: 'editor:blockDebug.chooseASerialPortBefore2',
    target: 'editor:blockDebug.tracingSupportsEsp32Esp8266And',
    noSetup: 'editor:blockDebug.theGeneratedCodeHasNo2',
    notReady: 'editor:blockDebug.theSerialPortIsNot2',
    reconnecting: 'editor:blockDebug.traceFirmwareUploadedConnectingThe',
    attaching: 'editor:blockDebug.traceFirmwareUploadedAttachingThe',
  },
} as const;

/** Checks, builds and uploads a debug or trace build, then leaves the rest to the run. */
export async function start_block_debug(mode: DebugMode, context: DebugStartContext): Promise<void> {
  const mode_texts = texts[mode];
  const say = (key: string, vars?: TextVars, tone: DebugTone = 'error') => context.notify(t(key, vars), tone);
  if (context.sourceMode) return say('editor:blockDebug.breakpointsAndTracingWorkIn', undefined, 'info');
  if (context.building) return;
  if (context.deviceCheckRunning) return say(mode_texts.deviceCheck);
  if (block_debug_run.active) return say(mode_texts.active);
  if (!context.port) return say(mode_texts.noPort);
  if (context.board === null || !k_supported_platforms.includes(board_platform(context.board).toLowerCase())) return say(mode_texts.target);
  const workspace = context.workspace;
  const breakpoints = workspace ? breakpoint_store(workspace).existing() : [];
  if (mode === 'breakpoint' && breakpoints.length === 0) return say('editor:blockDebug.rightClickABlockTo');
  let code: string;
  try {
    code = context.code();
  } catch (error) {
    return context.notify(error instanceof Error ? error.message : String(error), 'error');
  }
  if (!/\bvoid\s+setup\s*\(/.test(code)) return say(mode_texts.noSetup);
  const limits = trace_limits();
  const prepared = prepare_debug_build({ code, session: new_session_id(Date.now(), t), mode, breakpoints: new Set(breakpoints), limits });
  if (!prepared.ok) return context.notify(prepared.error, 'error');
  const build = prepared.value;
  if (mode === 'breakpoint') {
    if (build.skippedBreakpoints.length === breakpoints.length) {
      return say('editor:blockDebug.theChosenBlocksHaveNo');
    }
    if (build.skippedBreakpoints.length > 0) context.notify(t('editor:blockDebug.skippedBreakpointsWithoutASafe', { length: build.skippedBreakpoints.length }), 'info');
  } else {
    if (build.traceBlocks.length === 0) return say('editor:blockDebug.theProjectHasNoBlock');
    if (build.omitted.length > 0) context.notify(t('editor:blockDebug.theTraceFirmwareTracksAt', { trackedBlocks: limits.trackedBlocks, length: build.omitted.length }), 'info');
    if (build.unsupported.length > 0) context.notify(t('editor:blockDebug.blocksHaveNoSafePlace', { length: build.unsupported.length }), 'info');
  }
  block_debug_run.begin(mode, build, breakpoints.length);
  const ok = await context.upload(build, mode);
  block_debug_run.uploaded(ok);
  if (!ok) return;
  const port = context.port;
  if (!context.monitorReady(port, build.baud)) {
    say(mode_texts.reconnecting, undefined, 'info');
    // Once open, the session tells the run, which attaches.
    context.reconnect(port, build.baud).catch(() => say(mode_texts.notReady));
    return;
  }
  say(mode_texts.attaching, undefined, 'info');
}
