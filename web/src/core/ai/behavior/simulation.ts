// The behaviour check: a candidate's firmware runs on a simulated 16 MHz ATmega328P, scenario by
// scenario from reset, with scripted inputs, and its outputs are compared with the plan's assertions.
import { ADCMuxInputType, ADCReference, AVRADC, AVRIOPort, AVRTimer, AVRUSART, CPU, PinState, adcConfig, avrInstruction, portBConfig, portCConfig, portDConfig, timer0Config, timer1Config, timer2Config, usart0Config } from 'avr8js';

import { sha256_hex } from '../../hash/sha256';
import { contract_sha256, validate_acceptance_plan, type Assertion, type Scenario } from './acceptance_plan';
import { board_base, parse_board_text, type BoardText } from '../../board_text/board_text';

export const k_engine = 'avr8js-0.21.1';
const k_frequency = 16_000_000;
const k_cycles_per_ms = 16_000;
const k_flash_words = 16_384;
const k_wall_budget_ms = 60_000;
const k_max_transitions = 20_000;
const k_max_serial_bytes = 32_768;

// Why a check could not be modelled, as the record states it (the panel reads each back in its language).
// They are written here, in the check's own thread, which carries no dictionary: the zh-CN dictionary's
// `editor:agentTexts` holds the same texts for the panel to decode.
export const k_unmodelled_reasons = {
  serialBudget: '串口输出超出模拟记录预算',
  undrivenInput: '模拟输入或参考电压未在测试中定义',
  edgeBudget: '引脚变化超过记录预算',
  modeBudget: '引脚模式变化超过记录预算',
  outOfMemory: '程序计数器或栈超出ATmega328P空间',
  timeBudget: '指令模拟达到时间预算',
  target: '当前仅提供16MHz ATmega328P Uno/Nano指令模拟',
  noAssertions: '本次没有可执行的模拟断言',
} as const;

/** The reason for a peripheral the simulator does not model; `name` is one of `k_unmodelled`'s. */
export const unmodelled_peripheral = (name: string) => `程序启用了尚未模拟的${name}`;

export interface Firmware {
  format: string;
  content: string;
  sha256: string;
  sourceSha256: string;
  fqbn: string;
}

export interface Check {
  scenario: string;
  id: string;
  requirement: string;
  ok: boolean;
  expected: string;
  actual: string;
}

export interface BehaviorResult {
  status: 'passed' | 'failed' | 'unsupported';
  contractSha256: string;
  sourceSha256: string;
  firmwareSha256: string;
  fqbn: string;
  elapsedMs: number;
  checks: Check[];
  reason?: string;
  engine: typeof k_engine;
  hardware: false;
}

class Unsupported extends Error {}

/** The same for a board text a firmware or a behaviour request carries. */
export function is_simulable_target(fqbn: string, board_package_id?: string): boolean {
  return is_simulable_board(parse_board_text(fqbn), board_package_id);
}

/** The Uno, or the Nano with no option or exactly its ATmega328 cpu option. */
export function is_simulable_board(board: BoardText | null, board_package_id?: string): boolean {
  if (board === null) return false;
  const base = board_base(board);
  if (board_package_id !== undefined && board_package_id !== base) return false;
  if (board.options.length === 0) return base === 'arduino:avr:uno' || base === 'arduino:avr:nano';
  const [only] = board.options;
  return base === 'arduino:avr:nano' && board.options.length === 1 && only.key === 'cpu' && ['atmega328', 'atmega328old'].includes(only.value);
}

/** The program memory of an Intel HEX text: 16,384 words, 0xFFFF where nothing was written. */
export function parse_intel_hex(content: string): Uint16Array {
  if (content.length > 200_000) throw new Error('HEX超过ATmega328P容量');
  const image = new Uint8Array(k_flash_words * 2).fill(0xff);
  const written = new Uint8Array(image.length);
  let base = 0;
  let ended = false;
  for (const raw of content.split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    if (ended || !/^:(?:[0-9A-Fa-f]{2})+$/.test(line)) throw new Error('HEX记录格式无效');
    const bytes = Array.from({ length: (line.length - 1) / 2 }, (_, index) => parseInt(line.slice(1 + index * 2, 3 + index * 2), 16));
    if (bytes.length !== bytes[0] + 5 || bytes.reduce((sum, byte) => sum + byte, 0) % 256 !== 0) throw new Error('HEX记录长度或校验和无效');
    const [length, high, low, type] = bytes;
    const address = (high << 8) | low;
    const data = bytes.slice(4, 4 + length);
    if (type === 0) {
      for (const [index, byte] of data.entries()) {
        const at = base + address + index;
        if (at >= image.length) throw new Error('HEX超出ATmega328P程序空间');
        if (written[at]) throw new Error('HEX存在重叠记录');
        written[at] = 1;
        image[at] = byte;
      }
    } else if (type === 1 && length === 0 && address === 0) {
      ended = true;
    } else if ((type === 2 || type === 4) && length === 2 && address === 0) {
      base = ((data[0] << 8) | data[1]) * (type === 2 ? 16 : 65_536);
    } else if (type === 3 || type === 5) {
      throw new Error('不支持改变启动地址的HEX');
    } else {
      throw new Error('HEX记录类型无效');
    }
  }
  if (!ended || !written[0] || !written[1]) throw new Error('HEX缺少复位向量或结束记录');
  return new Uint16Array(image.buffer);
}

// Registers of peripherals the simulator does not model: enabling one makes the check unsupported.
export const k_unmodelled: [number, number, string][] = [
  [0x4c, 0x40, 'SPI'],
  [0xbc, 0x04, 'I²C'],
  [0x3f, 0x07, 'EEPROM'],
  [0x60, 0x48, '看门狗'],
  [0x50, 0x08, '模拟比较器'],
  [0x61, 0x0f, '变频时钟'],
  [0x3d, 0x03, '外部中断'],
  [0x68, 0x07, '引脚变化中断'],
];

function port_of(pin: string): { port: 'B' | 'C' | 'D'; bit: number } {
  const number = Number(pin.slice(1));
  if (pin.startsWith('A')) return { port: 'C', bit: number };
  return number < 8 ? { port: 'D', bit: number } : { port: 'B', bit: number - 8 };
}

const is_output = (state: PinState) => state === PinState.Low || state === PinState.High;

function run_scenario(program: Uint16Array, scenario: Scenario, wall_start: number): Check[] {
  const cpu = new CPU(new Uint16Array(program), 2048);
  const ports = { B: new AVRIOPort(cpu, portBConfig), C: new AVRIOPort(cpu, portCConfig), D: new AVRIOPort(cpu, portDConfig) };
  new AVRTimer(cpu, timer0Config);
  new AVRTimer(cpu, timer1Config);
  new AVRTimer(cpu, timer2Config);
  const usart = new AVRUSART(cpu, usart0Config, k_frequency);
  const adc = new AVRADC(cpu, adcConfig);
  for (const [address, mask, name] of k_unmodelled) {
    cpu.writeHooks[address] = (value) => {
      if (value & mask) throw new Unsupported(unmodelled_peripheral(name));
      return false;
    };
  }
  const serial: { at: number; byte: number }[] = [];
  usart.onByteTransmit = (byte) => {
    if (serial.length >= k_max_serial_bytes) throw new Unsupported(k_unmodelled_reasons.serialBudget);
    serial.push({ at: cpu.cycles / k_cycles_per_ms, byte });
  };
  // ADC: single-ended AVCC conversions of channels the scenario drives.
  const driven_channels = new Set(scenario.inputs.filter((input) => input.pin.startsWith('A')).map((input) => Number(input.pin.slice(1))));
  const adc_values = new Map<number, number>();
  adc.onADCRead = (input) => {
    if (input.type !== ADCMuxInputType.SingleEnded || adc.referenceVoltageType !== ADCReference.AVCC || !driven_channels.has(input.channel)) {
      throw new Unsupported(k_unmodelled_reasons.undrivenInput);
    }
    const value = adc_values.get(input.channel) ?? 0;
    cpu.addClockEvent(() => adc.completeADCRead(value), adc.sampleCycles);
  };
  // Transitions of the pins that edges assertions watch, with the pin's state changes.
  const watched = new Map<string, { transitions: number[]; changes: { at: number; output: boolean }[]; last: PinState }>();
  for (const assertion of scenario.assertions) {
    if (assertion.kind === 'edges' && !watched.has(assertion.pin)) {
      const { port, bit } = port_of(assertion.pin);
      watched.set(assertion.pin, { transitions: [], changes: [{ at: 0, output: is_output(ports[port].pinState(bit)) }], last: ports[port].pinState(bit) });
    }
  }
  for (const [pin, log] of watched) {
    const { port, bit } = port_of(pin);
    ports[port].addListener(() => {
      const state = ports[port].pinState(bit);
      if (state === log.last) return;
      const at = cpu.cycles / k_cycles_per_ms;
      if (is_output(state) && is_output(log.last)) {
        if (log.transitions.length >= k_max_transitions) throw new Unsupported(k_unmodelled_reasons.edgeBudget);
        log.transitions.push(at);
      }
      if (is_output(state) !== is_output(log.last)) {
        if (log.changes.length >= k_max_transitions) throw new Unsupported(k_unmodelled_reasons.modeBudget);
        log.changes.push({ at, output: is_output(state) });
      }
      log.last = state;
    });
  }
  // Inputs before samples at the same cycle.
  const samples = new Map<string, string>();
  const events = [
    ...scenario.inputs.map((input) => ({
      cycle: input.atMs * k_cycles_per_ms,
      order: 0,
      run: () => {
        const { port, bit } = port_of(input.pin);
        if (input.pin.startsWith('A')) adc_values.set(bit, input.value);
        else ports[port].setPin(bit, input.value === 1);
      },
    })),
    ...scenario.assertions
      .filter((assertion): assertion is Extract<Assertion, { kind: 'pin' }> => assertion.kind === 'pin')
      .map((assertion) => ({
        cycle: assertion.atMs * k_cycles_per_ms,
        order: 1,
        run: () => {
          const { port, bit } = port_of(assertion.pin);
          const state = ports[port].pinState(bit);
          samples.set(assertion.id, is_output(state) ? (state === PinState.High ? '1' : '0') : '未设置为输出');
        },
      })),
  ].sort((a, b) => a.cycle - b.cycle || a.order - b.order);
  const end = scenario.durationMs * k_cycles_per_ms;
  let next = 0;
  let instructions = 0;
  while (cpu.cycles < end) {
    while (next < events.length && events[next].cycle <= cpu.cycles) events[next++].run();
    if (cpu.pc >= k_flash_words || cpu.SP < 256 || cpu.SP >= 2048 + 256) throw new Unsupported(k_unmodelled_reasons.outOfMemory);
    avrInstruction(cpu);
    cpu.tick();
    instructions += 1;
    if (instructions % 16_384 === 0 && Date.now() - wall_start > k_wall_budget_ms) throw new Unsupported(k_unmodelled_reasons.timeBudget);
  }
  while (next < events.length) events[next++].run();
  return scenario.assertions.map((assertion) => evaluate(assertion, scenario, samples, watched, serial));
}

function evaluate(
  assertion: Assertion,
  scenario: Scenario,
  samples: Map<string, string>,
  watched: Map<string, { transitions: number[]; changes: { at: number; output: boolean }[] }>,
  serial: { at: number; byte: number }[],
): Check {
  const base = { scenario: scenario.id, id: assertion.id, requirement: assertion.requirement };
  if (assertion.kind === 'pin') {
    const actual = samples.get(assertion.id) ?? '未设置为输出';
    return { ...base, ok: actual === String(assertion.value), expected: `${assertion.pin}在${assertion.atMs}ms输出${assertion.value}`, actual };
  }
  if (assertion.kind === 'edges') {
    const log = watched.get(assertion.pin)!;
    const output_at = (ms: number) => [...log.changes].reverse().find((change) => change.at <= ms)?.output ?? false;
    const steady = output_at(assertion.fromMs) && log.changes.every((change) => change.at < assertion.fromMs || change.at > assertion.toMs || change.output);
    const count = log.transitions.filter((at) => at >= assertion.fromMs && at <= assertion.toMs).length;
    const expected = `${assertion.pin}在${assertion.fromMs}–${assertion.toMs}ms变化${assertion.min}–${assertion.max}次`;
    return { ...base, ok: steady && count >= assertion.min && count <= assertion.max, expected, actual: steady ? `${count}次` : '窗口内未始终设置为输出' };
  }
  const bytes = Uint8Array.from(serial.filter((entry) => entry.at >= assertion.fromMs && entry.at <= assertion.toMs).map((entry) => entry.byte));
  const text = new TextDecoder().decode(bytes);
  const actual = text === '' ? '(无输出)' : Array.from(text).slice(-800).join('');
  return { ...base, ok: text.includes(assertion.contains), expected: `串口在${assertion.fromMs}–${assertion.toMs}ms包含${JSON.stringify(assertion.contains)}`, actual };
}

/** Checks the firmware against the plan; an invalid plan or firmware throws, what cannot be modelled is "unsupported". */
export function run_behavior_check(firmware: Firmware, contract: unknown, progress: (scenario: string) => void = () => {}): BehaviorResult {
  const started = Date.now();
  const plan = validate_acceptance_plan(contract);
  const result = (status: BehaviorResult['status'], checks: Check[], reason?: string): BehaviorResult => ({
    status,
    contractSha256: contract_sha256(plan),
    sourceSha256: firmware.sourceSha256,
    firmwareSha256: firmware.sha256,
    fqbn: firmware.fqbn,
    elapsedMs: Date.now() - started,
    checks,
    ...(reason ? { reason } : {}),
    engine: k_engine,
    hardware: false,
  });
  if (!is_simulable_target(firmware.fqbn)) return result('unsupported', [], k_unmodelled_reasons.target);
  if (firmware.format !== 'ihex' || sha256_hex(firmware.content) !== firmware.sha256) throw new Error('模拟固件内容证明不一致');
  const program = parse_intel_hex(firmware.content);
  if (plan.scenarios.length === 0) return result('unsupported', [], k_unmodelled_reasons.noAssertions);
  const checks: Check[] = [];
  try {
    for (const scenario of plan.scenarios) {
      progress(scenario.name);
      checks.push(...run_scenario(program, scenario, started));
    }
  } catch (error) {
    if (error instanceof Unsupported) return result('unsupported', checks, error.message);
    throw error;
  }
  return result(checks.every((check) => check.ok) ? 'passed' : 'failed', checks);
}
