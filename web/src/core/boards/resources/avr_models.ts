// Board models of the four built-in AVR boards, for exact identities on the released AVR cores
// 1.8.6 to 1.8.8 only: the pin tables are facts of those cores, and any other identity may
// differ in ways nothing here knows about.

import { document_evidence, file_evidence, k_not_applicable, type ModelResult, type SourceItem } from './board_model';
import { GraphBuilder, identities_equal, type GraphEvidence, type ResolvedIdentity } from './resource_graph';
import { parse_board_text } from '../../board_text/board_text';

interface AvrUart {
  id: string;
  port: string;
  rx: number;
  tx: number;
  implementation: string;
}

/** What one released core says about one identity. */
export interface AvrFacts {
  identity: ResolvedIdentity;
  digital: number;
  analog: number;
  ports: number[];
  analogPins: number[];
  analogGpio: number[];
  timers: { pin: number; timer: string }[];
  toneTimer: string;
  led: number;
  spi: { ss: number; sck: number; mosi: number; miso: number };
  i2c: { sda: number; scl: number };
  uart?: AvrUart[];
  evidence: { path: string; sha256: string }[];
}

type Member = 'uno' | 'nano' | 'diecimila' | 'mega';

// 1.8.7 is the release Debian packages, which this application installs; its pin tables are those of
// the releases beside it.
const k_core_versions = ['1.8.8', '1.8.7', '1.8.6'];
// Digests of the released files are not recorded yet: their evidence stays "declared".
const k_release_digests: Record<string, string> = {};

// Port numbers as the core's Arduino.h defines them (PB = 2 ... PL = 12).
const [PA, PB, PC, PD, PE, PF, PG, PH, PJ, PK, PL] = [1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12];

const k_standard_ports = [...Array(8).fill(PD), ...Array(6).fill(PB), ...Array(6).fill(PC)];
const k_mega_ports = [
  PE, PE, PE, PE, PG, PE, PH, PH, PH, PH, PB, PB, PB, PB, PJ, PJ, PH, PH, PD, PD, PD, PD,
  PA, PA, PA, PA, PA, PA, PA, PA, PC, PC, PC, PC, PC, PC, PC, PC, PD, PG, PG, PG,
  PL, PL, PL, PL, PL, PL, PL, PL, PB, PB, PB, PB, ...Array(8).fill(PF), ...Array(8).fill(PK),
];
const k_standard_timers: Record<number, string> = { 3: 'TIMER2B', 5: 'TIMER0B', 6: 'TIMER0A', 9: 'TIMER1A', 10: 'TIMER1B', 11: 'TIMER2A' };
const k_mega_timers: Record<number, string> = {
  2: 'TIMER3B', 3: 'TIMER3C', 4: 'TIMER0B', 5: 'TIMER3A', 6: 'TIMER4A', 7: 'TIMER4B', 8: 'TIMER4C',
  9: 'TIMER2B', 10: 'TIMER2A', 11: 'TIMER1A', 12: 'TIMER1B', 13: 'TIMER0A', 44: 'TIMER5C', 45: 'TIMER5B', 46: 'TIMER5A',
};
const k_serial0: AvrUart = { id: 'uart0', port: 'Serial', rx: 0, tx: 1, implementation: 'HardwareSerial0.cpp' };
const k_mega_uarts: AvrUart[] = [
  k_serial0,
  { id: 'uart1', port: 'Serial1', rx: 19, tx: 18, implementation: 'HardwareSerial1.cpp' },
  { id: 'uart2', port: 'Serial2', rx: 17, tx: 16, implementation: 'HardwareSerial2.cpp' },
  { id: 'uart3', port: 'Serial3', rx: 15, tx: 14, implementation: 'HardwareSerial3.cpp' },
];

const range = (from: number, count: number) => Array.from({ length: count }, (_, index) => from + index);
const k_core_files = ['cores/arduino/wiring.c', 'cores/arduino/wiring_analog.c', 'cores/arduino/Tone.cpp', 'cores/arduino/HardwareSerial0.cpp'];
const k_library_files = ['libraries/SPI/src/SPI.cpp', 'libraries/Wire/src/utility/twi.c'];

interface BoardFacts {
  member: Member;
  variant: string;
  identities: [fqbn: string, mcu: string][];
  variant_files: string[];
  extra_files?: string[];
  ports: number[];
  analog_gpio: number[];
  timers: Record<number, string>;
  spi: AvrFacts['spi'];
  i2c: AvrFacts['i2c'];
  uart?: AvrUart[];
}

const k_boards: BoardFacts[] = [
  {
    member: 'uno', variant: 'standard', identities: [['arduino:avr:uno', 'atmega328p']],
    variant_files: ['variants/standard/pins_arduino.h'], ports: k_standard_ports, analog_gpio: range(14, 6),
    timers: k_standard_timers, spi: { ss: 10, sck: 13, mosi: 11, miso: 12 }, i2c: { sda: 18, scl: 19 },
  },
  {
    member: 'nano', variant: 'eightanaloginputs',
    identities: [['arduino:avr:nano:cpu=atmega328', 'atmega328p'], ['arduino:avr:nano:cpu=atmega328old', 'atmega328p'], ['arduino:avr:nano:cpu=atmega168', 'atmega168'], ['arduino:avr:nano', 'atmega328p']],
    variant_files: ['variants/eightanaloginputs/pins_arduino.h', 'variants/standard/pins_arduino.h'], ports: k_standard_ports,
    analog_gpio: [...range(14, 6), -1, -1], timers: k_standard_timers, spi: { ss: 10, sck: 13, mosi: 11, miso: 12 }, i2c: { sda: 18, scl: 19 },
  },
  {
    member: 'diecimila', variant: 'standard',
    identities: [['arduino:avr:diecimila:cpu=atmega328', 'atmega328p'], ['arduino:avr:diecimila:cpu=atmega168', 'atmega168'], ['arduino:avr:diecimila', 'atmega328p']],
    variant_files: ['variants/standard/pins_arduino.h'], ports: k_standard_ports, analog_gpio: range(14, 6),
    timers: k_standard_timers, spi: { ss: 10, sck: 13, mosi: 11, miso: 12 }, i2c: { sda: 18, scl: 19 },
  },
  {
    member: 'mega', variant: 'mega',
    identities: [['arduino:avr:mega:cpu=atmega2560', 'atmega2560'], ['arduino:avr:mega:cpu=atmega1280', 'atmega1280'], ['arduino:avr:mega', 'atmega2560']],
    variant_files: ['variants/mega/pins_arduino.h'], extra_files: ['cores/arduino/HardwareSerial1.cpp', 'cores/arduino/HardwareSerial2.cpp', 'cores/arduino/HardwareSerial3.cpp'],
    ports: k_mega_ports, analog_gpio: range(54, 16), timers: k_mega_timers, spi: { ss: 53, sck: 52, mosi: 51, miso: 50 }, i2c: { sda: 20, scl: 21 }, uart: k_mega_uarts,
  },
];

function facts_of(board: BoardFacts, fqbn: string, mcu: string, core_version: string): AvrFacts {
  const cpu = parse_board_text(fqbn)?.options.find((option) => option.key === 'cpu')?.value;
  const files = [...board.variant_files, ...k_core_files, ...(board.extra_files ?? []), ...k_library_files];
  const uart = board.uart ?? (board.member === 'uno' && core_version === '1.8.6' ? [k_serial0] : undefined);
  return {
    identity: { fqbn, mcu, variant: board.variant, coreVersion: core_version, fCpu: '16000000L', options: cpu ? { cpu } : {} },
    digital: board.ports.length,
    analog: board.analog_gpio.length,
    ports: board.ports,
    analogPins: range(board.analog_gpio[0], board.analog_gpio.length),
    analogGpio: board.analog_gpio,
    timers: board.ports.map((_, pin) => ({ pin, timer: board.timers[pin] ?? 'NOT_ON_TIMER' })),
    toneTimer: 'TIMER2',
    led: 13,
    spi: board.spi,
    i2c: board.i2c,
    ...(uart ? { uart } : {}),
    evidence: files.map((file) => {
      const path = `packages/arduino/hardware/avr/${core_version}/${file}`;
      return { path, sha256: k_release_digests[path] ?? '' };
    }),
  };
}

const k_facts: { member: Member; facts: AvrFacts }[] = k_boards.flatMap((board) =>
  k_core_versions.flatMap((version) => board.identities.map(([fqbn, mcu]) => ({ member: board.member, facts: facts_of(board, fqbn, mcu, version) }))),
);

/** The fact records, one per exact identity. */
export function avr_fact_records(): readonly AvrFacts[] {
  return k_facts.map((record) => record.facts);
}

interface MemberStyle {
  prefix: string;
  documents: (facts: AvrFacts) => GraphEvidence[];
  // The pins file that backs timers, buses and the LED (the Nano's variant only adds A6/A7).
  main_pins: string;
  led_documents: boolean;
  pin_aliases: Record<number, string>;
  icsp?: { signal: string; pin: number }[];
}

const k_atmega328_aliases = { 0: 'RX', 1: 'TX', 10: 'SS', 11: 'MOSI', 12: 'MISO', 13: 'SCK', 18: 'SDA', 19: 'SCL' };
const k_schematic_locator = 'Header RX/PD0, TX/PD1; LED/SCK/PB5; FT232RL bridge';

const k_members: Record<Member, MemberStyle> = {
  uno: {
    prefix: 'core.',
    documents: () => [document_evidence('uno-pinout', 'Arduino UNO R3 full pinout (A000066)', 'D0/RX=PD0/RXD; D1/TX=PD1/TXD')],
    main_pins: '/variants/standard/pins_arduino.h',
    led_documents: false,
    pin_aliases: { 10: 'SS', 11: 'MOSI', 12: 'MISO', 13: 'SCK', 18: 'SDA', 19: 'SCL' },
  },
  nano: {
    prefix: 'nano.core.',
    documents: (facts) => [
      document_evidence(
        'nano-pinout',
        facts.identity.mcu === 'atmega168' ? 'Arduino Nano user manual' : 'Arduino Nano full pinout (A000005)',
        'Nano pin layout: D0/RX; D1/TX; D13/LED; A6/A7 analog-only. USB bridge is not a sketch GPIO claim.',
      ),
    ],
    main_pins: '/variants/standard/pins_arduino.h',
    led_documents: true,
    pin_aliases: k_atmega328_aliases,
  },
  diecimila: {
    prefix: 'diecimila.source.',
    documents: () => [
      document_evidence('diecimila.schematic', 'Arduino Diecimila schematic', k_schematic_locator),
      document_evidence('duemilanove.schematic', 'Arduino Duemilanove schematic', k_schematic_locator),
    ],
    main_pins: '/variants/standard/pins_arduino.h',
    led_documents: true,
    pin_aliases: k_atmega328_aliases,
  },
  mega: {
    prefix: 'mega.source.',
    documents: () => {
      const locator = 'Hardware UART header routes; PB1/PB2/PB3 SPI repeated on ICSP; LED/D13, not SCK';
      return [
        document_evidence('mega.pinout', 'Arduino Mega 2560 Rev3 full pinout (A000067)', locator),
        document_evidence('mega1280.schematic', 'Arduino Mega (ATmega1280) schematic', locator),
      ];
    },
    main_pins: '/variants/mega/pins_arduino.h',
    led_documents: true,
    pin_aliases: { 50: 'MISO', 51: 'MOSI', 52: 'SCK', 53: 'SS', 20: 'SDA', 21: 'SCL' },
    icsp: [{ signal: 'sck', pin: 52 }, { signal: 'mosi', pin: 51 }, { signal: 'miso', pin: 50 }],
  },
};

class MissingSource extends Error {}

function build_member(member: Member, facts: AvrFacts): ModelResult {
  const style = k_members[member];
  const sources: SourceItem[] = facts.evidence.map((file, index) => ({ id: `${style.prefix}${index}`, path: file.path, sha256: file.sha256 }));
  const source = (suffix: string): string => {
    const found = sources.find((item) => item.path.endsWith(suffix));
    if (!found) throw new MissingSource(`Missing admitted source: ${suffix}`);
    return found.id;
  };
  try {
    const documents = style.documents(facts);
    const document_ids = documents.map((item) => item.id);
    const main_pins = source(style.main_pins);
    const variant_pins = [...new Set([source(`/variants/${facts.identity.variant}/pins_arduino.h`), main_pins])];
    const uarts = facts.uart ?? [k_serial0];
    return build_avr_model(facts, {
      evidence: [...sources.map(file_evidence), ...documents],
      baseResourceEvidence: variant_pins,
      timerEvidence: [main_pins, source('/wiring.c')],
      adcControllerEvidence: [source('/wiring_analog.c')],
      adcChannelEvidence: [...variant_pins, source('/wiring_analog.c')],
      spiEvidence: [main_pins, source('/SPI.cpp')],
      i2cEvidence: [main_pins, source('/twi.c')],
      ledEvidence: [main_pins, ...(style.led_documents ? document_ids : [])],
      toneEvidence: source('/Tone.cpp'),
      uarts: uarts.map((uart) => ({ ...uart, evidence: [source(`/${uart.implementation}`), ...document_ids] })),
      pinAliases: style.pin_aliases,
      icspAliases: style.icsp ?? [],
    });
  } catch (error) {
    if (error instanceof MissingSource) return { ok: false, error: error.message };
    throw error;
  }
}

interface ModelSpec {
  evidence: GraphEvidence[];
  baseResourceEvidence: string[];
  timerEvidence: string[];
  adcControllerEvidence: string[];
  adcChannelEvidence: string[];
  spiEvidence: string[];
  i2cEvidence: string[];
  ledEvidence: string[];
  toneEvidence: string;
  uarts: (AvrUart & { evidence: string[] })[];
  pinAliases: Record<number, string>;
  icspAliases: { signal: string; pin: number }[];
}

function build_avr_model(facts: AvrFacts, spec: ModelSpec): ModelResult {
  const graph = new GraphBuilder(spec.baseResourceEvidence);
  const gpio = new Map<number, { aliases: string[]; capabilities: string[] }>();
  const channels = facts.analogPins.map((token, index) => ({ token, gpio: facts.analogGpio[index] }));
  facts.ports.forEach((port, pin) => {
    if (port === 0) return;
    const analog = channels.findIndex((channel) => channel.gpio === pin);
    const aliases = [String(pin), ...(analog >= 0 ? [`A${analog}`] : []), ...(pin === facts.led ? ['LED_BUILTIN'] : [])];
    gpio.set(pin, graph.add(`gpio.${pin}`, 'gpio', 'exclusive', { aliases, capabilities: ['digital-input', 'digital-output'] }) as { aliases: string[]; capabilities: string[] });
  });

  const outputs = facts.timers.filter((entry) => entry.timer !== 'NOT_ON_TIMER');
  for (const timer of new Set(outputs.map((entry) => entry.timer.slice(0, -1)))) {
    graph.add(timer, 'timer', 'shared', { evidence: spec.timerEvidence, ...(timer === 'TIMER0' ? { capabilities: ['core-timebase'] } : {}) });
  }
  const pwm: Record<string, string> = {};
  for (const { pin, timer } of outputs) {
    graph.add(timer, 'pwm-channel', 'exclusive', { parent: timer.slice(0, -1) });
    graph.fixedRoute(timer, 'output', pin);
    pwm[String(pin)] = timer;
    gpio.get(pin)?.capabilities.push(timer);
  }

  graph.add('adc', 'adc-controller', 'shared', { evidence: spec.adcControllerEvidence });
  const adc: Record<string, string> = {};
  channels.forEach((channel, index) => {
    const id = `adc.${index}`;
    graph.add(id, 'adc-channel', 'shared', { parent: 'adc', evidence: spec.adcChannelEvidence });
    if (channel.gpio >= 0) graph.fixedRoute(id, 'input', channel.gpio);
    for (const token of [String(index), String(channel.token), `A${index}`]) adc[token] = id;
  });

  for (const uart of spec.uarts) {
    graph.add(uart.id, 'uart-controller', 'configuration', { aliases: [uart.port], configurationKeys: ['baud'], evidence: uart.evidence });
    graph.fixedRoute(uart.id, 'rx', uart.rx);
    graph.fixedRoute(uart.id, 'tx', uart.tx);
  }
  graph.add('spi', 'spi-controller', 'selector', { evidence: spec.spiEvidence });
  graph.fixedRoute('spi', 'sck', facts.spi.sck);
  graph.fixedRoute('spi', 'mosi', facts.spi.mosi);
  graph.fixedRoute('spi', 'miso', facts.spi.miso);
  graph.add('i2c', 'i2c-controller', 'address', { evidence: spec.i2cEvidence });
  graph.fixedRoute('i2c', 'sda', facts.i2c.sda);
  graph.fixedRoute('i2c', 'scl', facts.i2c.scl);
  graph.add('board.led', 'onboard-device', 'shared', { evidence: spec.ledEvidence });
  graph.fixedRoute('board.led', 'led', facts.led);

  for (const [pin, name] of Object.entries(spec.pinAliases)) {
    gpio.get(Number(pin))?.aliases.push(name);
    gpio.get(Number(pin))?.capabilities.push(name);
  }
  for (const { signal, pin } of spec.icspAliases) gpio.get(pin)?.aliases.push(`ICSP.${signal.toUpperCase()}`);

  const built = graph.build(spec.evidence, 'partial');
  if (!built.ok) return built;
  return {
    ok: true,
    value: {
      status: 'ready',
      identity: structuredClone(facts.identity),
      resource_graph: built.value,
      pwm,
      adc,
      coreDependencies: { tone: { resource: facts.toneTimer, exclusive: true, evidence: spec.toneEvidence } },
    },
  };
}

// Tried in this order; the first member holding a record equal to the identity builds the model.
const k_member_order: Member[] = ['mega', 'diecimila', 'nano', 'uno'];

export function build_avr_model_for(identity: ResolvedIdentity): ModelResult {
  for (const member of k_member_order) {
    const record = k_facts.find((entry) => entry.member === member && identities_equal(entry.facts.identity, identity));
    if (record) return build_member(member, record.facts);
  }
  return { ok: true, value: k_not_applicable };
}
