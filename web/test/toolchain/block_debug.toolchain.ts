// Debug and trace builds of a block program on the virtual Uno: compiled by Debian's arduino-builder,
// flashed with avrdude, then driven over the port with the debug line protocol while the program's own
// output shares the line.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { b, chain, familyGenerator, num, txt, workspaceWith } from '../../src/blocks/families/family_test_support';
import { prepare_debug_build } from '../../src/core/block_debug/debug_build';
import type { DebugBuild } from '../../src/core/block_debug/debug_build';
import { block_token, command_line, FrameSeparator } from '../../src/core/block_debug/protocol';
import type { DebugCommand, Frame } from '../../src/core/block_debug/protocol';
import { trace_limits } from '../../src/core/block_debug/trace_model';
import { AvrWorkbench, toolsPresent } from './avr_toolchain';
import { SerialLink, VirtualUno, vunoPresent } from './serial_link';

const haveTools = toolsPresent(['arduino-builder', 'avr-gcc', 'avrdude']) && vunoPresent();

/** Prints "tick", then 5 twice in a loop, then waits. */
function programCode(delayMs: number): string {
  const loop = chain(
    { ...b('serial_print', {}, { MSG: txt('tick') }), id: 'tick' },
    { ...b('controls_repeat_ext', {}, { TIMES: num(2), DO: { ...b('serial_print', {}, { MSG: num(5) }), id: 'five' } }), id: 'repeat' },
    { ...b('controls_delay', { UNIT: 'delay' }, { DELAY_TIME: num(delayMs) }), id: 'wait' },
  );
  return familyGenerator().workspaceToCode(workspaceWith([b('base_setup'), b('base_loop', {}, { DO: loop })]));
}

const session = 'kq2x1_abcdefg';

function prepared(mode: 'breakpoint' | 'trace', breakpoints: string[], delayMs: number): DebugBuild {
  const build = prepare_debug_build({ code: programCode(delayMs), session, mode, breakpoints: new Set(breakpoints), limits: trace_limits() });
  if (!build.ok) throw new Error(build.error);
  return build.value;
}

/** The port as the window reads it: frames apart from the program's text. */
class Board {
  readonly link: SerialLink;
  private read = 0;
  private cursor = 0;
  private readonly separator = new FrameSeparator();
  visible = '';
  readonly frames: Frame[] = [];

  constructor(port: string) {
    this.link = new SerialLink(port);
  }

  send(command: DebugCommand, sequence: number): void {
    this.link.write(command_line(session, command, sequence));
  }

  /** Separates what arrived so far. */
  take(): void {
    const separated = this.separator.push(this.link.text.slice(this.read));
    this.read = this.link.text.length;
    this.visible += separated.visible;
    this.frames.push(...separated.frames);
  }

  /** Waits for the first frame after the last one found that `wanted` accepts. */
  async frame(wanted: (frame: Frame) => boolean, timeoutMs = 20_000): Promise<Frame> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      this.take();
      const at = this.frames.findIndex((frame, index) => index >= this.cursor && wanted(frame));
      if (at >= 0) {
        this.cursor = at + 1;
        return this.frames[at];
      }
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no such frame; frames so far: ${JSON.stringify(this.frames.slice(-8))}`);
      await this.link.waitFor(/\n/, this.link.text.length, left);
    }
  }

  close(): void {
    this.link.close();
  }
}

const kind = (name: Frame['kind'], extra: Record<string, unknown> = {}) => (frame: Frame) =>
  frame.kind === name && Object.entries(extra).every(([key, value]) => (frame as Record<string, unknown>)[key] === value);

describe.skipIf(!haveTools)('block debug on the virtual Uno', () => {
  let bench: AvrWorkbench;
  let folder: string;
  let uno: VirtualUno;

  beforeAll(async () => {
    bench = new AvrWorkbench();
    folder = mkdtempSync(join(tmpdir(), 'zarn-block-debug-'));
    uno = new VirtualUno(join(folder, 'uno'));
    await uno.start();
  });

  afterAll(async () => {
    await uno?.stop();
    bench?.dispose();
    rmSync(folder, { recursive: true, force: true });
  });

  async function flash(build: DebugBuild): Promise<void> {
    const compiled = await bench.compile({ name: 'debug', code: build.code, fqbn: 'arduino:avr:uno' });
    expect(compiled.ok, compiled.output).toBe(true);
    await uno.upload(compiled.elf.replace(/\.elf$/, '.hex'));
  }

  it('stops at a breakpoint, steps, ignores a repeated command, and ends while the program waits', async () => {
    // The delay is long enough that an answer to STOP only the next checkpoint gives would miss the wait below.
    const build = prepared('breakpoint', ['tick'], 12_000);
    expect(build.instrumented).toEqual(['tick', 'repeat', 'five', 'wait']);
    await flash(build);
    const board = new Board(uno.port);
    try {
      await board.frame(kind('READY'));
      board.send('ATTACH', 1);
      await board.frame(kind('ATTACHED', { state: 'RUNNING', sequence: 1 }));
      await board.frame(kind('PAUSED', { token: block_token('tick') }));
      board.send('STEP', 2);
      await board.frame(kind('RESUMED', { how: 'step', sequence: 2 }));
      await board.frame(kind('PAUSED', { token: block_token('repeat') }));
      // The same line again must not move the board on: it still reports the same block afterwards.
      board.send('STEP', 2);
      board.send('ATTACH', 3);
      await board.frame(kind('ATTACHED', { state: 'PAUSED', sequence: 3 }));
      expect(board.frames.at(-1)).toMatchObject({ token: block_token('repeat') });
      expect(board.frames.filter(kind('RESUMED'))).toHaveLength(1);
      board.send('CONTINUE', 4);
      await board.frame(kind('RESUMED', { how: 'continue', sequence: 4 }));
      // The program sits in its delay now; the delay itself must answer STOP.
      await board.link.waitFor(/5\r\n5\r\n/, board.link.text.indexOf('RESUMED|continue'));
      board.send('STOP', 5);
      await board.frame(kind('STOPPED', { sequence: 5 }), 6_000);
      const stoppedAt = board.link.text.length;
      await board.link.waitFor(/tick\r\n5\r\n5\r\n/, stoppedAt, 20_000);
      board.take();
      expect(board.link.text.slice(stoppedAt)).not.toContain('@@ZARNDBG');
      expect(board.visible).not.toContain('@@ZARNDBG');
      expect(board.visible).toMatch(/^tick\r\n5\r\n5\r\n/);
    } finally {
      board.close();
    }
    // Opening the port again resets the board: the debug build announces itself anew.
    const again = new Board(uno.port);
    try {
      await again.frame(kind('READY', { sequence: 0 }));
    } finally {
      again.close();
    }
  });

  it('attaches while the board starts, reports each traced block once at first and then samples without pausing', async () => {
    const build = prepared('trace', [], 100);
    expect(build.traceBlocks).toEqual(['tick', 'repeat', 'five', 'wait']);
    await flash(build);
    const board = new Board(uno.port);
    try {
      // As the window does: ATTACH from the moment the port opens, while the bootloader still runs.
      let sequence = 0;
      board.send('ATTACH', ++sequence);
      const attaching = setInterval(() => board.send('ATTACH', ++sequence), 500);
      try {
        await board.frame(kind('ATTACHED', { state: 'RUNNING' }));
      } finally {
        clearInterval(attaching);
      }
      for (let index = 0; index < 4; index += 1) await board.frame(kind('TRACE', { index, first: true }));
      await board.frame(kind('TRACE', { first: false }), 30_000);
      expect(board.frames.filter(kind('TRACE', { first: true }))).toHaveLength(4);
      expect(board.visible).toContain('tick\r\n5\r\n5\r\n');
    } finally {
      board.close();
    }
  });
});
