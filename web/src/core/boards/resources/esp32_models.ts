// Board models of the ESP32 family on core 3.3.6. Which pads the system owns depends on the board
// options (PSRAM, octal memory, USB CDC, JTAG, Zigbee), so a model is built per exact identity and
// only for option values whose effect is known.

import { file_evidence, k_not_applicable, type ModelResult, type SerialDefault } from './board_model';
import { k_members, k_s3_octal_partitions, k_s3_octal_pins, type BusFacts, type MemberFacts, type MemberKey } from './esp32_members';
import { GraphBuilder, type GraphResource, type ResolvedBoard } from './resource_graph';
import { board_base } from '../../board_text/board_text';

const k_core_version = '3.3.6';

// "package:architecture:board" of the identity's board; empty for none.
const base_of = (identity: ResolvedBoard) => (identity.board === null ? '' : board_base(identity.board));

function member_for(identity: ResolvedBoard): MemberKey {
  const base = base_of(identity);
  const board = identity.board?.board;
  const chip = (name: string) => identity.mcu === name && identity.variant === name;
  if ((board === 'esp32s3' || board === 'esp32s3-octal') && chip('esp32s3')) return 's3';
  if (base === 'esp32:esp32:esp32c3' && chip('esp32c3')) return 'c3';
  if (base === 'esp32:esp32:esp32c6' && chip('esp32c6')) return 'c6';
  return 'classic';
}

function menu_values(member: MemberFacts, octal: boolean, key: string): string[] | undefined {
  if (member.key !== 's3') return member.menus[key];
  if (key === 'ZigbeeMode' && octal) return ['default'];
  if (key === 'PartitionScheme' && octal) return [...member.menus[key], ...k_s3_octal_partitions];
  return member.menus[key];
}

function admitted(member: MemberFacts, identity: ResolvedBoard): boolean {
  const base = base_of(identity);
  const octal = base === 'esp32:esp32:esp32s3-octal';
  if (!member.bases.includes(base) || identity.mcu !== member.mcu || identity.variant !== member.mcu) return false;
  if (identity.coreVersion !== k_core_version || !member.cpu_frequencies.includes(identity.fCpu)) return false;
  const options = Object.entries(identity.options);
  if (!options.every(([key, value]) => menu_values(member, octal, key)?.includes(value))) return false;
  const cpu = identity.options.CPUFreq;
  if (member.cpu_option_must_match && cpu !== undefined && `${cpu}000000L` !== identity.fCpu) return false;
  if (member.key === 's3') {
    for (const { key, value } of identity.board?.options ?? []) {
      if (!menu_values(member, octal, key)?.includes(value) || identity.options[key] !== value) return false;
    }
  }
  return true;
}

interface Switches {
  psram: boolean;
  cdc: boolean;
  jtag: boolean;
  hardware_cdc: boolean;
  msc: boolean;
  dfu: boolean;
  usb_serial_jtag_active: boolean;
  usb_otg_active: boolean;
  usb_active: boolean;
  octal: boolean;
  octal_memory: boolean;
  psram_mode: string;
  zigbee_mode: string;
}

function switches_of(member: MemberFacts, identity: ResolvedBoard): Switches {
  const octal = base_of(identity) === 'esp32:esp32:esp32s3-octal';
  const option = (key: string, fallback: string) => identity.options[key] ?? fallback;
  const psram_mode = option('PSRAM', octal ? 'opi' : 'disabled');
  const cdc = option('CDCOnBoot', 'default') === 'cdc';
  const jtag = option('JTAGAdapter', 'default') === 'builtin';
  const hardware_cdc = member.key === 's3' && option('USBMode', 'hwcdc') === 'hwcdc';
  const msc = option('MSCOnBoot', 'default') === 'msc';
  const dfu = option('DFUOnBoot', 'default') === 'dfu';
  const usb_serial_jtag_active = member.key === 's3' ? hardware_cdc && (cdc || jtag) : cdc || jtag;
  const usb_otg_active = member.key === 's3' && !hardware_cdc && (cdc || msc || dfu || option('UploadMode', 'default') === 'cdc');
  return {
    psram: member.key === 'classic' && psram_mode === 'enabled',
    cdc,
    jtag,
    hardware_cdc,
    msc,
    dfu,
    usb_serial_jtag_active,
    usb_otg_active,
    usb_active: usb_serial_jtag_active || usb_otg_active,
    octal,
    octal_memory: member.key === 's3' && (psram_mode === 'opi' || option('FlashMode', octal ? 'opi' : 'qio') === 'opi'),
    psram_mode,
    zigbee_mode: option('ZigbeeMode', 'default'),
  };
}

const unique = <T>(items: T[]): T[] => [...new Set(items)];
const gpio_id = (pin: number) => `gpio.${pin}`;

function pad_words(member: MemberFacts, pin: number, on: Switches): string[] {
  const words: string[] = [];
  const prefixed = member.key === 'c6' || member.key === 's3';
  if (member.input_only.includes(pin)) words.push('input-only');
  if (member.key === 'c6') {
    words.push(...(pin <= 7 ? ['rtc-lp-io', 'deep-sleep-wake-capable'] : ['digital-pad']));
    if (pin >= 2 && pin <= 5) words.push('lp-uart-fixed-pad');
  }
  if (member.key === 's3' && pin >= 26 && pin <= 34) words.push('board-not-exposed');
  if (member.key === 's3' && k_s3_octal_pins.includes(pin)) words.push('octal-memory-capable');
  if (member.strapping.includes(pin)) words.push('strapping');
  if (pin === member.led) words.push('onboard-led', 'rgb-led');
  if (member.flash.includes(pin)) words.push('flash-reserved', ...(prefixed ? ['system-owned-by-mspi'] : []));
  if (on.psram && (pin === 16 || pin === 17)) words.push('psram-reserved');
  if (member.usb_pads?.includes(pin)) {
    words.push('usb-serial-jtag-pad');
    if (on.usb_active) words.push('system-owned-when-usb-active');
    if (on.jtag && member.key !== 's3') words.push('potential-system-owned-when-jtag-active');
  }
  if (on.octal_memory && k_s3_octal_pins.includes(pin)) words.push('system-owned-by-opi');
  return words;
}

/** One member's graph as it is built, with what every part of it reads. */
interface MemberBuild {
  member: MemberFacts;
  on: Switches;
  graph: GraphBuilder;
  with_evidence: (...kinds: string[]) => string[];
  output_capable: number[];
  octal_reserved: number[];
  reserved_pins: number[];
}

/** The GPIO pads with their names, capabilities and evidence. */
function add_pads(build: MemberBuild) {
  const { member, on, graph, with_evidence, reserved_pins } = build;
  const variant_aliases = (pin: number) => member.named_aliases.filter(([named]) => named === pin).map(([, alias]) => alias);
  for (const pin of member.valid) {
    const adc1 = member.adc1.indexOf(pin);
    const adc2 = member.adc2.indexOf(pin);
    const aliases = unique([
      String(pin),
      `GPIO${pin}`,
      ...(adc1 >= 0 ? [`A${adc1}`] : []),
      ...(adc2 >= 0 ? [`ADC2_CH${adc2}`] : []),
      ...(pin === member.led ? ['LED_BUILTIN', 'RGB_BUILTIN'] : []),
      ...variant_aliases(pin),
    ]);
    const capabilities = unique([
      'digital-input',
      member.input_only.includes(pin) ? 'input-only' : 'digital-output',
      ...(member.key === 'c6' || member.key === 's3' ? ['gpio-matrix'] : []),
      ...pad_words(member, pin, on),
    ]);
    const evidence = with_evidence(
      'gpio',
      'variant',
      ...(member.strapping.includes(pin) ? ['official-gpio', 'official-gpio-doc'] : []),
      ...(member.flash.includes(pin) ? ['spi', 'spi-pins'] : []),
      ...(member.usb_pads?.includes(pin) ? ['usb-pads', 'usb-pins', 'usb-core'] : []),
    );
    graph.add(gpio_id(pin), 'gpio', 'exclusive', { aliases, capabilities, evidence, ...(reserved_pins.includes(pin) ? { reserved: true } : {}) });
  }

}

/** The ADC units and their channels; the channels by pad and by name. */
function add_adc(build: MemberBuild): Record<string, string> {
  const { member, graph, with_evidence } = build;
  const adc: Record<string, string> = {};
  graph.add('adc', 'adc-controller', 'shared', { capabilities: member.adc_capabilities, evidence: with_evidence('adc') });
  const adc_units: [unit: string, pins: number[], extra: string[]][] = [
    ['adc1', member.adc1, []],
    ['adc2', member.adc2, member.key === 'classic' ? ['wifi-arbitrated'] : member.key === 's3' ? ['runtime-arbitrated', 'wifi-rtc-digital-priority'] : []],
  ];
  for (const [unit, pins, extra] of adc_units) {
    pins.forEach((pin, index) => {
      const id = `${unit}.channel${index}`;
      graph.add(id, 'adc-channel', 'shared', { parent: 'adc', capabilities: [unit, ...extra], evidence: with_evidence('adc') });
      graph.fixedRoute(id, 'input', pin);
      adc[String(pin)] = id;
      adc[`${unit}.${index}`] = id;
      if (unit === 'adc1' && member.key !== 'c3') adc[`A${index}`] = id;
    });
  }
  if (member.key === 'c3') {
    // The C3 variant names A0..A5 by pad, across both ADC units.
    for (const pin of range_of(0, 5)) adc[`A${pin}`] = adc[String(pin)];
  }

  return adc;
}

/** The DAC (classic only); its channels by pad. */
function add_dac(build: MemberBuild): Record<string, string> {
  const { member, graph, with_evidence } = build;
  const dac: Record<string, string> = {};
  if (member.dac.length > 0) {
    graph.add('dac', 'dac-controller', 'shared', { capabilities: ['8-bit', '2-channels'], evidence: with_evidence('dac') });
    member.dac.forEach((pin, index) => {
      const id = `dac.channel${index}`;
      graph.add(id, 'dac-channel', 'exclusive', { parent: 'dac', aliases: [`DAC${index + 1}`], evidence: with_evidence('dac') });
      graph.fixedRoute(id, 'output', pin);
      dac[String(pin)] = id;
    });
  }

  return dac;
}

/** The UARTs with their default routes and flow-control children, by port. */
function add_uarts(build: MemberBuild): { serial: Record<string, string>; serial_defaults: Record<string, SerialDefault> } {
  const { member, graph, with_evidence, output_capable } = build;
  const serial: Record<string, string> = {};
  const serial_defaults: Record<string, SerialDefault> = {};
  const uart_evidence = with_evidence('uart', 'uart-pins', 'uart-core', 'uart-hal', 'gpio-matrix');
  for (const uart of member.uarts) {
    const number = uart.id.replace(/^uart/, '');
    const defaults = Object.entries({ rx: uart.rx, tx: uart.tx, cts: uart.cts, rts: uart.rts }).filter((entry): entry is [string, number] => entry[1] !== undefined);
    graph.add(uart.id, 'uart-controller', 'configuration', {
      aliases: [uart.port, `UART${number}`, ...(uart.aliases ?? [])],
      configurationKeys: ['baud'],
      capabilities: [
        ...(uart.fixed ? ['low-power', 'fixed-route'] : ['gpio-matrix']),
        ...(!uart.fixed && (member.key === 'c6' || member.key === 's3') ? ['high-performance'] : []),
        ...(!uart.fixed && (member.key === 'c3' || member.key === 'c6') ? ['cts-rts-selectable'] : []),
        ...defaults.map(([signal, pin]) => `default-route.${signal}.gpio.${pin}`),
      ],
      evidence: uart_evidence,
    });
    if (uart.fixed) {
      for (const [signal, pin] of defaults) graph.fixedRoute(uart.id, signal, pin);
    } else {
      graph.selectableRoute(uart.id, 'rx', member.valid);
      graph.selectableRoute(uart.id, 'tx', output_capable);
      if (uart.flow_children !== false) {
        for (const [signal, pins] of [['cts', member.valid], ['rts', output_capable]] as const) {
          const id = `${uart.id}.${signal}`;
          graph.add(id, 'uart-flow-control', 'exclusive', { parent: uart.id, aliases: [`${uart.port}.${signal.toUpperCase()}`], evidence: uart_evidence });
          graph.selectableRoute(id, signal, pins);
        }
      }
    }
    serial[uart.port] = uart.id;
    serial_defaults[uart.port] = { resource: uart.id, transport: 'uart', rx: gpio_id(uart.rx), tx: gpio_id(uart.tx) };
  }

  return { serial, serial_defaults };
}

/** The USB controllers on their fixed pads. */
function add_usb(build: MemberBuild) {
  const { member, on, graph, with_evidence } = build;
  if (member.usb_pads) {
    const [dm, dp] = member.usb_pads;
    const usb_evidence = with_evidence('usb-pads', 'usb-pins', 'usb-core', 'usb-register');
    const active_words = (active: boolean) => [
      ...(active ? ['system-owned-when-active'] : []),
      ...(on.cdc ? ['cdc-on-boot'] : []),
      ...(on.jtag ? ['jtag-debug-path-selected', 'integrated-jtag'] : []),
    ];
    graph.add('usb-serial-jtag', 'usb-serial-jtag-controller', 'exclusive', {
      capabilities: ['hardware-cdc', 'jtag', 'fixed-pads', 'upload-debug', ...active_words(on.usb_serial_jtag_active), ...(on.hardware_cdc ? ['hardware-usb-cdc'] : [])],
      evidence: usb_evidence,
    });
    graph.fixedRoute('usb-serial-jtag', 'dm', dm);
    graph.fixedRoute('usb-serial-jtag', 'dp', dp);
    if (member.key === 's3') {
      graph.add('usb-otg', 'usb-otg-controller', 'exclusive', {
        capabilities: ['fixed-pads', 'upload-debug', ...(on.usb_otg_active ? ['system-owned-when-active'] : []), ...(on.cdc ? ['cdc-on-boot'] : []), ...(on.msc ? ['msc-on-boot'] : []), ...(on.dfu ? ['dfu-on-boot'] : [])],
        evidence: usb_evidence,
      });
      graph.fixedRoute('usb-otg', 'dm', dm);
      graph.fixedRoute('usb-otg', 'dp', dp);
    }
  }
}

/** The SPI and I2C buses, and the system flash controller. */
function add_buses(build: MemberBuild) {
  const { member, graph, with_evidence, output_capable, octal_reserved } = build;
  const bus = (facts: BusFacts, type: string, sharing: 'selector' | 'address', signals: [string, number[]][], kinds: string[]) => {
    const defaults = Object.entries(facts.defaults ?? {});
    graph.add(facts.id, type, sharing, {
      aliases: facts.aliases,
      capabilities: [...(facts.fixed ? [] : ['gpio-matrix']), ...(facts.capabilities ?? []), ...(facts.fixed ? [] : defaults.map(([signal, pin]) => `default-route.${signal}.gpio.${pin}`))],
      evidence: with_evidence(...kinds),
    });
    if (facts.fixed) for (const [signal, pin] of defaults) graph.fixedRoute(facts.id, signal, pin);
    else for (const [signal, pins] of signals) graph.selectableRoute(facts.id, signal, pins);
  };
  for (const spi of member.spi) {
    bus(spi, 'spi-controller', 'selector', [['sck', output_capable], ['mosi', output_capable], ['miso', member.valid], ['cs', output_capable]], ['spi', 'spi-pins', 'spi-core', 'gpio-matrix']);
  }
  if (member.key !== 'classic') {
    graph.add('mspi.flash', 'spi-system-controller', 'exclusive', {
      aliases: ['MSPI', 'SPI0', 'SPI1'],
      capabilities: ['system-flash', 'reserved-by-core'],
      reserved: true,
      evidence: with_evidence('spi', 'spi-pins'),
    });
    if (member.key === 'c6') ['cs0', 'miso', 'wp', 'vdd-spi', 'hd', 'clk', 'mosi'].forEach((signal, index) => graph.fixedRoute('mspi.flash', signal, member.flash[index]));
    if (member.key === 's3') for (const pin of [...member.flash, ...octal_reserved]) graph.fixedRoute('mspi.flash', `${member.flash.includes(pin) ? 'pin' : 'opi'}${pin}`, pin);
  }
  for (const i2c of member.i2c) bus(i2c, 'i2c-controller', 'address', [['sda', output_capable], ['scl', output_capable]], ['wire', 'gpio-matrix']);

}

/** LEDC: PWM is allocated dynamically from its channels. */
function add_ledc(build: MemberBuild) {
  const { member, graph, with_evidence } = build;
  const { ledc } = member;
  graph.add('ledc', 'ledc-controller', 'shared', { capabilities: ledc.capabilities, evidence: with_evidence('ledc', 'ledc-driver') });
  for (let group = 0; group < ledc.groups; group += 1) {
    const group_id = `ledc.group${group}`;
    graph.add(group_id, 'ledc-speed-group', 'shared', { parent: 'ledc', capabilities: [`group-index:${group}`], evidence: with_evidence('ledc') });
    for (let timer = 0; timer < ledc.timers_per_group; timer += 1) {
      graph.add(`ledc.timer${group * ledc.timers_per_group + timer}`, 'ledc-timer', 'exclusive', { parent: group_id, capabilities: [`timer-index:${timer}`], evidence: with_evidence('ledc') });
    }
    for (let channel = 0; channel < ledc.channels_per_group; channel += 1) {
      const number = group * ledc.channels_per_group + channel;
      graph.add(`ledc.channel${number}`, 'ledc-channel', 'exclusive', {
        parent: group_id,
        aliases: [`LEDC_CH${number}`],
        capabilities: ['shares-frequency-and-resolution-with-timer', `channel-index:${channel}`],
        evidence: with_evidence('ledc'),
      });
    }
  }

}

/** The other controllers: shared parents with exclusive children. */
function add_controllers(build: MemberBuild) {
  const { member, on, graph, with_evidence, output_capable } = build;
  graph.add('rmt', 'rmt-controller', 'shared', { capabilities: member.rmt.capabilities, evidence: with_evidence('rmt') });
  for (let channel = 0; channel < member.rmt.channels; channel += 1) {
    graph.add(`rmt.channel${channel}`, 'rmt-channel', 'exclusive', { parent: 'rmt', evidence: with_evidence('rmt'), ...(member.rmt.channel_capabilities ? { capabilities: member.rmt.channel_capabilities } : {}) });
  }
  const { timers } = member;
  graph.add(timers.id, 'hardware-timer-controller', 'shared', { capabilities: timers.capabilities, evidence: with_evidence('timer') });
  for (let group = 0; group < timers.groups; group += 1) {
    for (let timer = 0; timer < timers.per_group; timer += 1) {
      graph.add(`${timers.id}.group${group}.timer${timer}`, 'hardware-timer', 'exclusive', { parent: timers.id, evidence: with_evidence('timer'), ...(timers.aliases ? { aliases: [timers.aliases(group, timer)] } : {}) });
    }
  }
  add_mcpwm(graph, member, with_evidence('gpio-matrix'));
  for (let index = 0; index < member.twai; index += 1) {
    const id = `twai${index}`;
    graph.add(id, 'twai-controller', 'shared', { capabilities: ['gpio-matrix'], evidence: with_evidence('gpio-matrix') });
    graph.selectableRoute(id, 'tx', output_capable);
    graph.selectableRoute(id, 'rx', member.valid);
  }
  if (member.key === 'c6' || member.key === 's3') {
    graph.add('systimer', 'system-timer-controller', 'shared', { evidence: with_evidence('timer') });
    for (const part of ['counter0', 'counter1', 'alarm0', 'alarm1', 'alarm2']) {
      graph.add(`systimer.${part}`, part.startsWith('counter') ? 'system-timer-counter' : 'system-timer-alarm', 'exclusive', { parent: 'systimer', evidence: with_evidence('timer') });
    }
  }
  if (member.key === 'c6') {
    const owned = on.zigbee_mode !== 'default';
    graph.add('ieee802154.radio', 'ieee802154-radio', 'exclusive', {
      aliases: ['802.15.4', 'Zigbee', 'Thread'],
      capabilities: ['ieee802154', 'zigbee', 'thread-radio', ...(owned ? [`system-owned-when-${on.zigbee_mode}`, `zigbee-mode:${on.zigbee_mode}`] : [])],
      evidence: with_evidence('boards', 'soc-caps'),
      ...(owned ? { reserved: true } : {}),
    });
  }

}

function build_member(member: MemberFacts, identity: ResolvedBoard): ModelResult {
  const on = switches_of(member, identity);
  const ev = (kind: string) => `${member.prefix}${kind}`;
  const known = new Set(member.evidence.map((item) => item.id));
  const with_evidence = (...kinds: string[]) => unique([...member.default_evidence, ...kinds.map(ev).filter((id) => known.has(id))]);
  const graph = new GraphBuilder(member.default_evidence);
  const output_capable = member.valid.filter((pin) => !member.input_only.includes(pin));
  const octal_reserved = on.octal_memory ? k_s3_octal_pins : [];
  const reserved_pins = unique([...member.flash, ...(on.psram ? [16, 17] : []), ...octal_reserved]);
  const build: MemberBuild = { member, on, graph, with_evidence, output_capable, octal_reserved, reserved_pins };
  add_pads(build);
  const adc = add_adc(build);
  const dac = add_dac(build);
  const { serial, serial_defaults } = add_uarts(build);
  add_usb(build);
  const usb_serial = member.key === 's3' ? (on.hardware_cdc ? 'usb-serial-jtag' : 'usb-otg') : 'usb-serial-jtag';
  const serial_resource = member.key !== 'classic' && on.cdc ? usb_serial : 'uart0';
  serial.Serial = serial_resource;
  serial_defaults.Serial =
    serial_resource === 'uart0' ? { ...serial_defaults[member.uarts[0].port] } : { resource: serial_resource, transport: serial_resource === 'usb-otg' ? 'usb-otg' : 'usb-serial-jtag' };

  add_buses(build);
  add_ledc(build);
  add_controllers(build);
  const { ledc } = member;

  const built = graph.build(member.evidence.map(file_evidence), 'full');
  if (!built.ok) return built;
  const pwm = Object.fromEntries(output_capable.map((pin) => [String(pin), 'ledc']));
  const flash = member.flash.map(gpio_id);
  const psram = on.psram ? [16, 17] : octal_reserved;
  return {
    ok: true,
    value: {
      status: 'ready',
      identity: structuredClone(identity),
      resource_graph: built.value,
      pwm,
      adc,
      ...(member.dac.length > 0 ? { dac } : {}),
      serial,
      serialDefaults: serial_defaults,
      defaultSerial: serial_resource,
      ledc: {
        groups: ledc.groups,
        channelsPerGroup: ledc.channels_per_group,
        totalChannels: ledc.groups * ledc.channels_per_group,
        timersPerGroup: ledc.timers_per_group,
        maxResolution: ledc.resolution,
        allocation: 'dynamic',
      },
      coreDependencies: { flash: { resources: [...flash, ...octal_reserved.map(gpio_id)] }, ...(psram.length > 0 ? { psram: { resources: psram.map(gpio_id) } } : {}) },
      boardExposure: board_exposure(member, on, identity),
      metadata: { defaultSerial: serial_resource, serialDefaults: serial_defaults },
    },
  };
}

function range_of(from: number, to: number): number[] {
  return Array.from({ length: to - from + 1 }, (_, index) => from + index);
}

function add_mcpwm(graph: GraphBuilder, member: MemberFacts, evidence: string[]): void {
  const add = (id: string, type: string, parent: string | undefined): GraphResource =>
    graph.add(id, type, parent ? 'exclusive' : 'shared', { evidence, ...(parent ? { parent } : {}) });
  for (let group = 0; group < member.mcpwm_groups; group += 1) {
    const id = `mcpwm${group}`;
    add(id, 'mcpwm-controller', undefined);
    for (let timer = 0; timer < 3; timer += 1) add(`${id}.timer${timer}`, 'mcpwm-timer', id);
    if (member.key === 'classic') continue;
    for (let operator = 0; operator < 3; operator += 1) {
      const operator_id = `${id}.operator${operator}`;
      add(operator_id, 'mcpwm-operator', id);
      for (let index = 0; index < 2; index += 1) {
        add(`${operator_id}.comparator${index}`, 'mcpwm-comparator', operator_id);
        add(`${operator_id}.generator${index}`, 'mcpwm-generator', operator_id);
        add(`${operator_id}.trigger${index}`, 'mcpwm-trigger', operator_id);
      }
    }
    if (member.key !== 'c6') continue;
    add(`${id}.capture-timer`, 'mcpwm-capture-timer', id);
    for (let index = 0; index < 3; index += 1) {
      add(`${id}.capture-timer.channel${index}`, 'mcpwm-capture-channel', `${id}.capture-timer`);
      add(`${id}.fault${index}`, 'mcpwm-fault-detector', id);
      add(`${id}.sync${index}`, 'mcpwm-gpio-sync', id);
    }
  }
}

function board_exposure(member: MemberFacts, on: Switches, identity: ResolvedBoard): Record<string, unknown> {
  const valid = member.valid.map(gpio_id);
  const exposed = member.key === 's3' ? member.valid.filter((pin) => pin < 26 || pin > 34).map(gpio_id) : valid;
  const common = { validGpio: valid, exposedGpio: exposed, inputOnlyGpio: member.input_only.map(gpio_id) };
  const usb = member.usb_pads ? { usbPads: { dm: gpio_id(member.usb_pads[0]), dp: gpio_id(member.usb_pads[1]), active: on.usb_active } } : {};
  switch (member.key) {
    case 'classic':
      return { ...common, defaultI2c: { sda: 21, scl: 22 }, defaultSpi: { sck: 18, miso: 19, mosi: 23, cs: 5 }, defaultUart: { rx: 3, tx: 1 }, psram: on.psram ? 'enabled' : 'disabled' };
    case 'c3':
      return { ...common, ...usb, resourceAffectingOptions: { CDCOnBoot: on.cdc ? 'cdc' : 'default', JTAGAdapter: on.jtag ? 'builtin' : 'default' } };
    case 'c6':
      return {
        ...common,
        ...usb,
        resourceAffectingOptions: { CDCOnBoot: on.cdc ? 'cdc' : 'default', JTAGAdapter: on.jtag ? 'builtin' : 'default', ZigbeeMode: on.zigbee_mode },
        packageExposure: { status: 'blocked', reason: 'FQBN does not encode QFN32/QFN40 package exposure; require an explicit board fixture' },
        psram: 'unsupported',
      };
    case 's3':
      return {
        ...common,
        ...usb,
        packageExposure: { status: 'conditional', reason: 'Generic FQBN does not encode module package; board fixture exposure is limited to the built-in ESP32-S3 contract' },
        psram: on.psram_mode === 'opi' ? 'opi' : on.psram_mode === 'enabled' ? 'qspi' : 'disabled',
        activeSystemRoutes: [...(on.octal_memory ? ['octal-memory'] : []), ...(on.usb_serial_jtag_active ? ['usb-serial-jtag'] : []), ...(on.usb_otg_active ? ['usb-otg'] : [])],
        menus: { octal: on.octal, PSRAM: on.psram_mode, fCpu: identity.fCpu },
      };
  }
}

/** The model of an admitted ESP32 identity, else "not-applicable". */
export function build_esp32_model(identity: ResolvedBoard): ModelResult {
  const member = k_members[member_for(identity)];
  return admitted(member, identity) ? build_member(member, identity) : { ok: true, value: k_not_applicable };
}
