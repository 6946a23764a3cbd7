import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';

import { sha256_hex } from '../../hash/sha256';
import { validate_acceptance_plan } from './acceptance_plan';
import { parse_intel_hex, run_behavior_check } from './simulation';

const k_tools = ['/usr/bin/avr-gcc', '/usr/bin/avr-objcopy', '/usr/bin/simavr'].every((tool) => existsSync(tool));
const folder = mkdtempSync(join(tmpdir(), 'zarn-behavior-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

// A bare ATmega328P program built by avr-gcc: its HEX for the check and its ELF (which asks simavr for a
// trace of PB5, the Uno's D13) for the oracle.
function build(name: string, body: string): { hex: string; elf: string } {
  const source = join(folder, `${name}.c`);
  const elf = join(folder, `${name}.elf`);
  writeFileSync(
    source,
    `#include <avr/io.h>\n#include <avr/interrupt.h>\n#include <avr/sleep.h>\n#include <util/delay.h>\n#include <avr/avr_mcu_section.h>\n` +
      `AVR_MCU(16000000, "atmega328p");\nAVR_MCU_VCD_FILE("${name}.vcd", 1000);\nAVR_MCU_VCD_PORT_PIN('B', 5, "led");\n${body}\n`,
  );
  execFileSync('avr-gcc', ['-mmcu=atmega328p', '-Os', '-DF_CPU=16000000UL', '-idirafter', '/usr/include/simavr', '-o', elf, source]);
  execFileSync('avr-objcopy', ['-O', 'ihex', '-j', '.text', '-j', '.data', elf, join(folder, `${name}.hex`)]);
  return { hex: readFileSync(join(folder, `${name}.hex`), 'utf8'), elf };
}

// The times in milliseconds at which simavr saw the traced pin change level.
function simavr_changes(elf: string, name: string): number[] {
  execFileSync('simavr', [elf], { cwd: folder, stdio: 'ignore' });
  const vcd = readFileSync(join(folder, `${name}.vcd`), 'utf8');
  const id = /\$var \w+ 1 (\S+) led /.exec(vcd)![1];
  const [, scale, unit] = /\$timescale\s+(\d+)\s*(\w+)/.exec(vcd)!;
  const per_ms = { ns: 1e6, us: 1e3, ms: 1, ps: 1e9 }[unit as 'ns' | 'us' | 'ms' | 'ps'] / Number(scale);
  const changes: number[] = [];
  let time = 0;
  let level: string | null = null;
  for (const line of vcd.split('\n')) {
    if (line.startsWith('#')) time = Number(line.slice(1)) / per_ms;
    else if ((line === `0${id}` || line === `1${id}`) && level !== null && line[0] !== level) changes.push(time);
    if (line === `0${id}` || line === `1${id}`) level = line[0];
  }
  return changes;
}

const firmware = (hex: string) => ({ format: 'ihex', content: hex, sha256: sha256_hex(hex), sourceSha256: 's', fqbn: 'arduino:avr:uno' });
const plan = (assertion: object, durationMs = 1100) => ({
  version: 1,
  requirements: [{ id: 'led', text: 'D13 blinks', method: 'simulation' }],
  scenarios: [{ id: 'heartbeat', name: 'heartbeat', durationMs, inputs: [], assertions: [{ id: 'a1', requirement: 'led', ...assertion }] }],
});

describe.skipIf(!k_tools)('behaviour check on the simulated ATmega328P', () => {
  it("counts the blink's edges as simavr traces them", () => {
    const { hex, elf } = build('blink', 'int main(void) { DDRB |= _BV(5); for (int i = 0; i < 14; i++) { PORTB ^= _BV(5); _delay_ms(100); } cli(); sleep_cpu(); }');
    const window = { fromMs: 50, toMs: 1050 };
    const oracle = simavr_changes(elf, 'blink').filter((at) => at >= window.fromMs && at <= window.toMs).length;
    expect(oracle).toBe(10);
    const result = run_behavior_check(firmware(hex), plan({ kind: 'edges', pin: 'D13', ...window, min: oracle, max: oracle }));
    expect(result.checks.map((check) => check.actual)).toEqual([`${oracle}次`]);
    expect(result.status).toBe('passed');
    expect(result.hardware).toBe(false);

    const steady = run_behavior_check(firmware(hex), plan({ kind: 'edges', pin: 'D12', fromMs: 50, toMs: 1050, min: 0, max: 0 }));
    expect(steady.checks[0].actual).toBe('窗口内未始终设置为输出');
    expect(steady.status).toBe('failed');
  });

  it('stops a program that enables SPI as unsupported', () => {
    const { hex } = build('spi', 'int main(void) { SPCR = _BV(SPE) | _BV(MSTR); for (;;) {} }');
    const result = run_behavior_check(firmware(hex), plan({ kind: 'pin', pin: 'D13', atMs: 10, value: 0 }, 100));
    expect([result.status, result.reason]).toEqual(['unsupported', '程序启用了尚未模拟的SPI']);
  });
});

describe('firmware and plans the check refuses', () => {
  it('refuses HEX records it cannot load', () => {
    const rows: [string, string][] = [
      [':0400000300000000F9\n:00000001FF\n', '不支持改变启动地址的HEX'],
      [':020000000C94\n:00000001FF\n', 'HEX记录长度或校验和无效'],
      [':00000001FF\n', 'HEX缺少复位向量或结束记录'],
      [':00000001FF\n:020000000C945E\n', 'HEX记录格式无效'],
    ];
    for (const [hex, error] of rows) expect(() => parse_intel_hex(hex), hex).toThrow(error);
  });

  it('refuses a scenario that leaves an input of the plan without its 0 ms value', () => {
    const assertion = (id: string) => [{ id, requirement: 'r', kind: 'pin', pin: 'D13', atMs: 5, value: 1 }];
    const contract = {
      version: 1,
      requirements: [{ id: 'r', text: 'button lights the LED', method: 'simulation' }],
      scenarios: [
        { id: 'pressed', name: 'pressed', durationMs: 10, inputs: [{ atMs: 0, pin: 'D2', value: 1 }], assertions: assertion('a1') },
        { id: 'released', name: 'released', durationMs: 10, inputs: [{ atMs: 3, pin: 'D2', value: 0 }], assertions: assertion('a2') },
      ],
    };
    expect(() => validate_acceptance_plan(contract)).toThrow(
      '验收尚未锁定：场景released缺少外部输入D2在0ms的明确初值。同一固件每个场景都须初始化本计划声明的所有外部输入，不能猜默认电平；请补齐后重新提交完整计划。',
    );
  });
});
