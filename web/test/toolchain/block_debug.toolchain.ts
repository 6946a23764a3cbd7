// Debug and trace builds of a block program on the virtual Uno: compiled by Debian's arduino-builder,
// flashed with avrdude, then driven over the port with the debug line protocol while the program's own
// output shares the line.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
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
      // The rest of the board's 12 s delay comes first: a busy machine's simulation falls behind the
      // clock and never catches up, so the limit leaves it several times that.
      await board.link.waitFor(/tick\r\n5\r\n5\r\n/, stoppedAt, 120_000);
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

// No ESP32 or ESP8266 toolchain exists on this machine: a fixture core generated here gives the Arduino API
// the runtime uses (Serial, millis, delay, yield, the pgmspace macros as those cores define them) and the
// host g++ stands in for their compilers. It proves the runtime's non-AVR branch builds and speaks the
// protocol on a simulated clock, not that the real cores accept it.
const k_fixture_arduino_h = `#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#define PROGMEM
#define PSTR(s) (s)
#define strlen_P strlen
#define strcmp_P strcmp
#define strncmp_P strncmp
class __FlashStringHelper;
#define F(s) (reinterpret_cast<const __FlashStringHelper *>(PSTR(s)))
unsigned long millis();
unsigned long micros();
void delay(unsigned long ms);
void yield();
class HardwareSerial {
public:
  void begin(unsigned long baud);
  int available();
  int read();
  void flush();
  size_t write(uint8_t c);
  size_t print(const __FlashStringHelper *text);
  size_t print(const char *text);
  size_t print(char c);
  size_t print(unsigned char value, int base = 10);
  size_t print(int value, int base = 10);
  size_t print(unsigned int value, int base = 10);
  size_t print(long value, int base = 10);
  size_t print(unsigned long value, int base = 10);
  size_t print(double value, int digits = 2);
  template <typename T> size_t println(T value) { size_t n = print(value); return n + print("\\r\\n"); }
  size_t println() { return print("\\r\\n"); }
};
extern HardwareSerial Serial;
`;

// The board: runs setup() and loop() on a simulated clock that delay() and every written byte move on,
// and feeds the command lines of the script file (one "<ms> <line>" a line) once their time has come.
const k_fixture_board_cpp = `#include <Arduino.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
void setup();
void loop();
HardwareSerial Serial;
namespace {
unsigned long now_us = 0;
struct Timed { unsigned long at_ms; std::string line; };
std::vector<Timed> script;
size_t next_line = 0;
std::string input;
void feed() {
  while (next_line < script.size() && script[next_line].at_ms <= now_us / 1000) input += script[next_line++].line + "\\n";
}
std::string number(long long value) { return std::to_string(value); }
}
unsigned long millis() { return now_us / 1000; }
unsigned long micros() { return now_us; }
void delay(unsigned long ms) { now_us += ms * 1000; }
void yield() {}
void HardwareSerial::begin(unsigned long) {}
int HardwareSerial::available() { feed(); return (int)input.size(); }
int HardwareSerial::read() {
  feed();
  if (input.empty()) return -1;
  int c = (unsigned char)input[0];
  input.erase(0, 1);
  return c;
}
void HardwareSerial::flush() { std::fflush(stdout); }
size_t HardwareSerial::write(uint8_t c) { std::fputc(c, stdout); now_us += 10; return 1; }
size_t HardwareSerial::print(const __FlashStringHelper *text) { return print(reinterpret_cast<const char *>(text)); }
size_t HardwareSerial::print(const char *text) { size_t n = 0; while (*text) n += write((uint8_t)*text++); return n; }
size_t HardwareSerial::print(char c) { return write((uint8_t)c); }
size_t HardwareSerial::print(unsigned char value, int) { return print(number(value).c_str()); }
size_t HardwareSerial::print(int value, int) { return print(number(value).c_str()); }
size_t HardwareSerial::print(unsigned int value, int) { return print(number(value).c_str()); }
size_t HardwareSerial::print(long value, int) { return print(number(value).c_str()); }
size_t HardwareSerial::print(unsigned long value, int) { return print(number((long long)value).c_str()); }
size_t HardwareSerial::print(double value, int) { return print(std::to_string(value).c_str()); }
int main(int argc, char **argv) {
  if (argc != 3) return 2;
  std::ifstream lines(argv[1]);
  unsigned long at = 0;
  std::string line;
  while (lines >> at && std::getline(lines >> std::ws, line)) script.push_back({at, line});
  unsigned long end_ms = std::stoul(argv[2]);
  setup();
  while (millis() < end_ms) loop();
  return 0;
}
`;

describe.skipIf(!toolsPresent(['g++']))('block debug runtime on fixture ESP32 and ESP8266 cores (host g++ standing in for their compilers)', () => {
  let folder: string;
  beforeAll(() => {
    folder = mkdtempSync(join(tmpdir(), 'zarn-block-debug-fixture-core-'));
    mkdirSync(join(folder, 'core'));
    writeFileSync(join(folder, 'core', 'Arduino.h'), k_fixture_arduino_h);
    writeFileSync(join(folder, 'board.cpp'), k_fixture_board_cpp);
  });
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  /** Builds the sketch on the fixture core for `arch` and runs it for `endMs` simulated milliseconds with the command script. */
  function runOnFixtureCore(name: string, arch: string, build: DebugBuild, script: (string | number)[][], endMs: number): string {
    const base = join(folder, name);
    writeFileSync(`${base}.cpp`, `#include <Arduino.h>\n${build.code}`);
    writeFileSync(`${base}.script`, script.map(([at, line]) => `${at} ${line}\n`).join(''));
    execFileSync('g++', ['-std=gnu++17', '-Wall', '-Wextra', '-Werror', `-D${arch}`, '-I', join(folder, 'core'), `${base}.cpp`, join(folder, 'board.cpp'), '-o', base]);
    return execFileSync(base, [`${base}.script`, String(endMs)], { encoding: 'latin1', maxBuffer: 16 << 20 });
  }

  const cores = [
    ['ESP32', 'ARDUINO_ARCH_ESP32'],
    ['ESP8266', 'ARDUINO_ARCH_ESP8266'],
  ];

  it.each(cores)('%s fixture core: trace reports each block once at first, then samples, and never pauses', (name, arch) => {
    const build = prepared('trace', [], 100);
    const output = runOnFixtureCore(`${name}-trace`, arch, build, [[100, command_line(session, 'ATTACH', 1).trimEnd()]], 3000);
    const frames = new FrameSeparator().push(output).frames;
    const traced = frames.filter((frame) => frame.kind === 'TRACE');
    expect(traced.filter((frame) => frame.first).map((frame) => frame.index)).toEqual([0, 1, 2, 3]);
    expect(traced.some((frame) => !frame.first)).toBe(true);
    expect(frames.some((frame) => frame.kind === 'PAUSED')).toBe(false);
    expect(new FrameSeparator().push(output).visible).toContain('tick\r\n5\r\n5\r\n');
  });

  it.each(cores)('%s fixture core: breakpoint, step, a repeated command acted on once, continue, and STOP inside a delay', (name, arch) => {
    const build = prepared('breakpoint', ['tick'], 300);
    const cmd = (command: DebugCommand, sequence: number) => command_line(session, command, sequence).trimEnd();
    // The clock is simulated: the program reaches its breakpoint long before each command's time.
    const script = [
      [100, cmd('ATTACH', 1)],
      [1000, cmd('STEP', 2)],
      [2000, cmd('STEP', 2)],
      [2000, cmd('ATTACH', 3)],
      [3000, cmd('CONTINUE', 4)],
      [4000, cmd('CONTINUE', 5)],
      // Inside the 300 ms delay that follows the second round's prints.
      [4100, cmd('STOP', 6)],
    ];
    const output = runOnFixtureCore(`${name}-debug`, arch, build, script, 6000);

    const separated = new FrameSeparator().push(output);
    // READY repeats until the attach and PAUSED every 750 ms while paused: only changes count.
    const seen = separated.frames
      .filter((frame) => frame.kind !== 'READY')
      .map(describeFrame)
      .filter((text, index, all) => index === 0 || text !== all[index - 1]);
    expect(seen).toEqual([
      'ATTACHED RUNNING 1',
      `PAUSED ${block_token('tick')} 1`,
      'RESUMED step 2',
      `PAUSED ${block_token('repeat')} 2`,
      `ATTACHED PAUSED ${block_token('repeat')} 3`,
      `PAUSED ${block_token('repeat')} 3`,
      'RESUMED continue 4',
      `PAUSED ${block_token('tick')} 4`,
      'RESUMED continue 5',
      'STOPPED 6',
    ]);
    // STOP was answered inside the delay, before another round began, and the program runs on without frames.
    const resumed = output.indexOf('RESUMED|continue|5');
    const stopped = output.indexOf('STOPPED|6');
    expect(output.slice(resumed, stopped)).toBe(`RESUMED|continue|5\r\ntick\r\n5\r\n5\r\n\x1e@@ZARNDBG|${session}|`);
    const afterStop = output.slice(output.indexOf('\n', stopped));
    expect(afterStop.split('tick').length).toBeGreaterThan(3);
    expect(afterStop).not.toContain('@@ZARNDBG');
  });
});

function describeFrame(frame: Frame): string {
  switch (frame.kind) {
    case 'ATTACHED':
      return frame.state === 'PAUSED' ? `ATTACHED PAUSED ${frame.token} ${frame.sequence}` : `ATTACHED RUNNING ${frame.sequence}`;
    case 'PAUSED':
      return `PAUSED ${frame.token} ${frame.sequence}`;
    case 'RESUMED':
      return `RESUMED ${frame.how} ${frame.sequence}`;
    case 'TRACE':
      return `TRACE ${frame.index}`;
    default:
      return `${frame.kind} ${frame.sequence}`;
  }
}
