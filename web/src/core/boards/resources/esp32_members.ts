// Facts of the ESP32 core 3.3.6 for the four SoCs the board models cover: which identities are
// admitted, the pads, the peripherals with their default pins, and the evidence behind them.

import type { SourceItem } from './board_model';

export type MemberKey = 'classic' | 'c3' | 'c6' | 's3';

export interface UartFacts {
  id: string;
  port: string;
  rx: number;
  tx: number;
  cts?: number;
  rts?: number;
  aliases?: string[];
  // A low-power UART sits on fixed pads and has no flow-control children.
  fixed?: boolean;
  flow_children?: boolean;
}

export interface BusFacts {
  id: string;
  aliases: string[];
  // sck, miso, mosi, cs for SPI; sda, scl for I2C; none when the core sets no default route.
  defaults?: Record<string, number>;
  capabilities?: string[];
  fixed?: boolean;
}

export interface MemberFacts {
  key: MemberKey;
  prefix: string;
  bases: string[];
  mcu: string;
  cpu_frequencies: string[];
  cpu_option_must_match: boolean;
  menus: Record<string, string[]>;
  default_evidence: string[];
  evidence: SourceItem[];
  valid: number[];
  input_only: number[];
  adc1: number[];
  adc2: number[];
  dac: number[];
  strapping: number[];
  flash: number[];
  usb_pads?: [dm: number, dp: number];
  led?: number;
  named_aliases: [pin: number, alias: string][];
  adc_capabilities: string[];
  uarts: UartFacts[];
  spi: BusFacts[];
  i2c: BusFacts[];
  ledc: { groups: number; channels_per_group: number; timers_per_group: number; resolution: number; capabilities: string[] };
  rmt: { channels: number; capabilities: string[]; channel_capabilities?: string[] };
  timers: { id: string; groups: number; per_group: number; capabilities: string[]; aliases?: (group: number, timer: number) => string };
  mcpwm_groups: number;
  twai: number;
}

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, index) => from + index);

const k_common_partitions = ['default', 'defaultffat', 'default_8MB', 'minimal', 'no_fs', 'no_ota', 'noota_3g', 'noota_ffat', 'noota_3gffat', 'huge_app', 'min_spiffs', 'fatflash', 'app3M_fat9M_16MB', 'rainmaker', 'rainmaker_4MB', 'rainmaker_8MB'];
const k_debug = ['none', 'error', 'warn', 'info', 'debug', 'verbose'];
const k_upload_speeds = ['921600', '115200', '256000', '230400', '460800', '512000'];
const k_jtag = ['default', 'builtin', 'external', 'bridge'];

/** The S3 octal variant takes partition schemes the plain S3 menu does not list, and no Zigbee mode. */
export const k_s3_octal_partitions = ['app3M_fat9M_16MB', 'default', 'defaultffat', 'default_8MB', 'minimal', 'no_ota', 'noota_3g', 'noota_ffat', 'noota_3gffat', 'huge_app', 'min_spiffs', 'fatflash', 'rainmaker', 'rainmaker_4MB', 'rainmaker_8MB'];

function sources(prefix: string, items: [id: string, path: string, description: string][]): SourceItem[] {
  return items.map(([id, path, description]) => ({
    id: `${prefix}${id}`,
    path,
    sha256: '',
    description,
    ...(/^https:\/\//.test(path) ? { page: true } : {}),
  }));
}

const k_core = 'packages/esp32/hardware/esp32/3.3.6';
const k_libs = 'packages/esp32/tools/esp32-arduino-libs';
const k_docs = 'https://docs.espressif.com/projects/esp-idf/en/latest';

function soc_sources(prefix: string, soc: string, variant: string, extra: [string, string, string][]): SourceItem[] {
  const include = `${k_libs}/${soc}/include`;
  return sources(prefix, [
    ['boards', `${k_core}/boards.txt`, 'board menus and build properties'],
    ['variant', `${k_core}/variants/${variant}/pins_arduino.h`, 'Arduino pin names'],
    ['soc-caps', `${include}/soc/${soc}/include/soc/soc_caps.h`, 'SoC peripheral counts'],
    ['gpio', `${include}/soc/${soc}/include/soc/gpio_num.h`, 'valid GPIO numbers'],
    ['adc', `${include}/soc/${soc}/include/soc/adc_channel.h`, 'ADC channel pads'],
    ['uart-core', `${k_core}/cores/esp32/HardwareSerial.cpp`, 'Arduino serial ports'],
    ['spi-core', `${k_core}/libraries/SPI/src/SPI.cpp`, 'Arduino SPI defaults'],
    ['wire', `${k_core}/libraries/Wire/src/Wire.cpp`, 'Arduino I2C defaults'],
    ['gpio-matrix', `${include}/soc/${soc}/include/soc/gpio_sig_map.h`, 'GPIO matrix signals'],
    ['ledc', `${k_core}/cores/esp32/esp32-hal-ledc.c`, 'LEDC allocation'],
    ['rmt', `${k_core}/cores/esp32/esp32-hal-rmt.c`, 'RMT allocation'],
    ['timer', `${k_core}/cores/esp32/esp32-hal-timer.c`, 'hardware timers'],
    ...extra,
  ]);
}

const k_classic: MemberFacts = {
  key: 'classic',
  prefix: '',
  bases: ['esp32:esp32:esp32'],
  mcu: 'esp32',
  cpu_frequencies: ['240000000L', '160000000L', '80000000L', '40000000L', '26000000L', '20000000L', '13000000L', '10000000L'],
  cpu_option_must_match: false,
  menus: {
    JTAGAdapter: ['default', 'external', 'bridge'],
    PSRAM: ['disabled', 'enabled'],
    CPUFreq: ['240', '160', '80', '40', '26', '20', '13', '10'],
    FlashMode: ['qio', 'dio'],
    FlashFreq: ['80', '40'],
    FlashSize: ['2M', '4M', '8M', '16M'],
    UploadSpeed: ['921600', '512000', '460800', '256000', '230400', '115200'],
    LoopCore: ['0', '1'],
    EventsCore: ['0', '1'],
    DebugLevel: k_debug,
    EraseFlash: ['none', 'all'],
    ZigbeeMode: ['default', 'zczr'],
    PartitionScheme: [...k_common_partitions, 'storage_4MB', 'zigbee_zczr', 'zigbee_zczr_8MB', 'custom'],
  },
  default_evidence: ['soc-caps', 'gpio'],
  evidence: soc_sources('', 'esp32', 'esp32', [
    ['adc-runtime', `${k_core}/cores/esp32/esp32-hal-adc.c`, 'ADC2 and Wi-Fi arbitration'],
    ['dac', `${k_libs}/esp32/include/soc/esp32/include/soc/dac_channel.h`, 'DAC channel pads'],
    ['spi', `${k_libs}/esp32/include/soc/esp32/include/soc/spi_pins.h`, 'SPI and flash pads'],
    ['uart', `${k_libs}/esp32/include/soc/esp32/include/soc/uart_pins.h`, 'UART default pads'],
    ['uart-hal', `${k_core}/cores/esp32/esp32-hal-uart.c`, 'UART pin routing'],
    ['ledc-driver', `${k_libs}/esp32/include/driver/ledc/include/driver/ledc.h`, 'LEDC speed modes'],
  ]),
  valid: [...range(0, 23), 25, 26, 27, ...range(32, 39)],
  input_only: range(34, 39),
  adc1: [36, 37, 38, 39, 32, 33, 34, 35],
  adc2: [4, 0, 2, 15, 13, 12, 14, 27, 25, 26],
  dac: [25, 26],
  strapping: [0, 2, 5, 12, 15],
  flash: range(6, 11),
  named_aliases: [[1, 'TX'], [3, 'RX'], [21, 'SDA'], [22, 'SCL'], [5, 'SS'], [23, 'MOSI'], [19, 'MISO'], [18, 'SCK']],
  adc_capabilities: ['adc1', 'adc2', 'adc2-wifi-shared'],
  uarts: [
    { id: 'uart0', port: 'Serial', rx: 3, tx: 1, cts: 19, rts: 22 },
    { id: 'uart1', port: 'Serial1', rx: 9, tx: 10, cts: 6, rts: 11 },
    { id: 'uart2', port: 'Serial2', rx: 16, tx: 17, cts: 8, rts: 7 },
  ],
  spi: [
    { id: 'spi2', aliases: ['HSPI', 'SPI2'], defaults: { sck: 14, miso: 12, mosi: 13, cs: 15 } },
    { id: 'spi3', aliases: ['VSPI', 'SPI3', 'SPI', 'spi'], defaults: { sck: 18, miso: 19, mosi: 23, cs: 5 } },
  ],
  i2c: [
    { id: 'i2c0', aliases: ['Wire', 'I2C0', 'i2c'], defaults: { sda: 21, scl: 22 } },
    { id: 'i2c1', aliases: ['Wire1', 'I2C1'], capabilities: ['explicit-pins-required'] },
  ],
  ledc: { groups: 2, channels_per_group: 8, timers_per_group: 4, resolution: 20, capabilities: ['dynamic-channel-allocation', '2-speed-groups', '16-channels-total', '8-channels-per-group', '20-bit'] },
  rmt: { channels: 8, capabilities: ['8-channels', 'tx-rx'] },
  timers: { id: 'timer', groups: 2, per_group: 2, capabilities: ['4-hardware-timers'] },
  mcpwm_groups: 2,
  twai: 1,
};

const k_c3: MemberFacts = {
  key: 'c3',
  prefix: '',
  bases: ['esp32:esp32:esp32c3'],
  mcu: 'esp32c3',
  cpu_frequencies: ['160000000L', '80000000L', '40000000L', '20000000L', '10000000L'],
  cpu_option_must_match: true,
  menus: {
    JTAGAdapter: k_jtag,
    CPUFreq: ['160', '80', '40', '20', '10'],
    CDCOnBoot: ['default', 'cdc'],
    FlashMode: ['qio', 'dio'],
    FlashFreq: ['80', '40'],
    FlashSize: ['2M', '4M', '8M', '16M'],
    UploadSpeed: k_upload_speeds,
    DebugLevel: k_debug,
    EraseFlash: ['none', 'all'],
    ZigbeeMode: ['default', 'zczr'],
    PartitionScheme: [...k_common_partitions, 'zigbee_zczr', 'zigbee_zczr_8MB', 'custom'],
  },
  default_evidence: ['soc-caps'],
  evidence: [
    ...soc_sources('', 'esp32c3', 'esp32c3', [
      ['platform', `${k_core}/platform.txt`, 'build recipes'],
      ['uart', `${k_libs}/esp32c3/include/soc/esp32c3/include/soc/uart_pins.h`, 'UART default pads'],
      ['uart-hal', `${k_core}/cores/esp32/esp32-hal-uart.c`, 'UART pin routing'],
      ['spi', `${k_libs}/esp32c3/include/soc/esp32c3/include/soc/spi_pins.h`, 'SPI and flash pads'],
      ['usb-pads', `${k_libs}/esp32c3/include/soc/esp32c3/include/soc/usb_serial_jtag_pins.h`, 'USB Serial/JTAG pads'],
      ['usb-core', `${k_core}/cores/esp32/HWCDC.cpp`, 'USB CDC on boot'],
      ['usb-register', `${k_libs}/esp32c3/include/soc/esp32c3/include/soc/usb_serial_jtag_reg.h`, 'USB Serial/JTAG registers'],
      ['boot-mode', `${k_libs}/esp32c3/include/soc/esp32c3/include/soc/gpio_reg.h`, 'strapping pads'],
      ['official-gpio-doc', `${k_docs}/esp32c3/api-reference/peripherals/gpio.html`, 'ESP32-C3 GPIO and strapping pins'],
    ]),
    { id: 'board-contract', path: 'zarn built-in board definition esp32:esp32:esp32c3', sha256: '', description: 'built-in board contract' },
  ],
  valid: range(0, 21),
  input_only: [],
  adc1: range(0, 4),
  adc2: [5],
  dac: [],
  strapping: [2, 8, 9],
  flash: range(12, 17),
  usb_pads: [18, 19],
  led: 8,
  named_aliases: [[8, 'SDA'], [9, 'SCL'], [7, 'SS'], [6, 'MOSI'], [5, 'MISO'], [4, 'SCK'], [20, 'RX'], [21, 'TX']],
  adc_capabilities: ['adc1', 'adc2', '12-bit', 'soc-adc-arbiter-present', 'no-classic-wifi-priority'],
  uarts: [
    { id: 'uart0', port: 'Serial0', rx: 20, tx: 21 },
    { id: 'uart1', port: 'Serial1', rx: 18, tx: 19 },
  ],
  spi: [{ id: 'spi2', aliases: ['FSPI', 'SPI2', 'SPI', 'spi'], defaults: { sck: 4, miso: 5, mosi: 6, cs: 7 } }],
  i2c: [{ id: 'i2c0', aliases: ['Wire', 'I2C0', 'i2c'], defaults: { sda: 8, scl: 9 } }],
  ledc: { groups: 1, channels_per_group: 6, timers_per_group: 4, resolution: 14, capabilities: ['1-speed-group', '6-channels-total', '4-timers', '14-bit', 'timer-sharing-by-frequency-resolution'] },
  rmt: { channels: 4, capabilities: ['1-group', '4-channels', '2-tx-candidates', '2-rx-candidates', 'dynamic-allocation'] },
  timers: { id: 'gptimer', groups: 2, per_group: 1, capabilities: ['54-bit-counter'], aliases: (group) => `TIMER${group}` },
  mcpwm_groups: 0,
  twai: 1,
};

const k_c6: MemberFacts = {
  key: 'c6',
  prefix: 'c6-',
  bases: ['esp32:esp32:esp32c6'],
  mcu: 'esp32c6',
  cpu_frequencies: ['160000000L', '120000000L', '80000000L', '40000000L', '20000000L', '10000000L'],
  cpu_option_must_match: true,
  menus: {
    ...k_c3.menus,
    CPUFreq: ['160', '120', '80', '40', '20', '10'],
    FlashSize: ['4M', '8M', '2M', '16M'],
    ZigbeeMode: ['default', 'ed', 'zczr', 'ed_debug', 'zczr_debug'],
    PartitionScheme: [...k_common_partitions, 'zigbee_2MB', 'zigbee', 'zigbee_8MB', 'zigbee_zczr_2MB', 'zigbee_zczr', 'zigbee_zczr_8MB', 'custom'],
  },
  default_evidence: ['c6-soc-caps'],
  evidence: soc_sources('c6-', 'esp32c6', 'esp32c6', [
    ['platform', `${k_core}/platform.txt`, 'build recipes'],
    ['versions', `${k_libs}/versions.txt`, 'IDF version of the core'],
    ['uart-pins', `${k_libs}/esp32c6/include/soc/esp32c6/include/soc/uart_pins.h`, 'UART default pads'],
    ['uart-hal', `${k_core}/cores/esp32/esp32-hal-uart.c`, 'UART pin routing'],
    ['spi-pins', `${k_libs}/esp32c6/include/soc/esp32c6/include/soc/spi_pins.h`, 'SPI and flash pads'],
    ['usb-pads', `${k_libs}/esp32c6/include/soc/esp32c6/include/soc/usb_serial_jtag_pins.h`, 'USB Serial/JTAG pads'],
    ['usb-core', `${k_core}/cores/esp32/HWCDC.cpp`, 'USB CDC on boot'],
    ['usb-register', `${k_libs}/esp32c6/include/soc/esp32c6/include/soc/usb_serial_jtag_reg.h`, 'USB Serial/JTAG registers'],
    ['boot-mode', `${k_libs}/esp32c6/include/soc/esp32c6/include/soc/gpio_reg.h`, 'strapping pads'],
    ['official-gpio', `${k_docs}/esp32c6/api-reference/peripherals/gpio.html`, 'ESP32-C6 GPIO and strapping pins'],
    ['official-usb', `${k_docs}/esp32c6/api-guides/usb-serial-jtag-console.html`, 'ESP32-C6 USB Serial/JTAG'],
  ]),
  valid: range(0, 30),
  input_only: [],
  adc1: range(0, 6),
  adc2: [],
  dac: [],
  strapping: [4, 5, 8, 9, 15],
  flash: range(24, 30),
  usb_pads: [12, 13],
  led: 8,
  named_aliases: [[16, 'TX'], [17, 'RX'], [23, 'SDA'], [22, 'SCL'], [6, 'SDA1'], [7, 'SCL1'], [18, 'SS'], [19, 'MOSI'], [20, 'MISO'], [21, 'SCK']],
  adc_capabilities: ['adc1', '12-bit', 'single-adc-unit'],
  uarts: [
    { id: 'uart0', port: 'Serial0', rx: 17, tx: 16 },
    { id: 'uart1', port: 'Serial1', rx: 4, tx: 5 },
    { id: 'uart2', port: 'Serial2', rx: 4, tx: 5, cts: 3, rts: 2, aliases: ['LP_UART0'], fixed: true },
  ],
  spi: [{ id: 'spi2', aliases: ['FSPI', 'SPI2', 'SPI', 'spi'], defaults: { sck: 21, miso: 20, mosi: 19, cs: 18 } }],
  i2c: [
    { id: 'i2c0', aliases: ['Wire', 'I2C0', 'i2c'], defaults: { sda: 23, scl: 22 }, capabilities: ['high-performance'] },
    { id: 'i2c1', aliases: ['Wire1', 'I2C1', 'LP_I2C'], defaults: { sda: 6, scl: 7 }, capabilities: ['low-power', 'fixed-route'], fixed: true },
  ],
  ledc: { groups: 1, channels_per_group: 6, timers_per_group: 4, resolution: 20, capabilities: ['1-speed-group', '6-channels-total', '4-timers', '20-bit', 'timer-sharing-by-frequency-resolution'] },
  rmt: { channels: 4, capabilities: ['1-group', '4-channels', '2-tx-candidates', '2-rx-candidates', 'dynamic-allocation'], channel_capabilities: ['direction-selected-at-allocation'] },
  timers: { id: 'gptimer', groups: 2, per_group: 1, capabilities: ['54-bit-counter'], aliases: (group) => `TIMER${group}` },
  mcpwm_groups: 1,
  twai: 2,
};

const k_s3: MemberFacts = {
  key: 's3',
  prefix: 's3-',
  bases: ['esp32:esp32:esp32s3', 'esp32:esp32:esp32s3-octal'],
  mcu: 'esp32s3',
  cpu_frequencies: ['240000000L', '160000000L', '80000000L', '40000000L', '20000000L', '10000000L'],
  cpu_option_must_match: true,
  menus: {
    JTAGAdapter: k_jtag,
    PSRAM: ['disabled', 'enabled', 'opi'],
    CPUFreq: ['240', '160', '80', '40', '20', '10'],
    CDCOnBoot: ['default', 'cdc'],
    FlashMode: ['qio', 'qio120', 'dio', 'opi'],
    FlashSize: ['4M', '8M', '16M', '32M'],
    UploadSpeed: k_upload_speeds,
    LoopCore: ['0', '1'],
    EventsCore: ['0', '1'],
    USBMode: ['hwcdc', 'default'],
    MSCOnBoot: ['default', 'msc'],
    DFUOnBoot: ['default', 'dfu'],
    UploadMode: ['default', 'cdc'],
    DebugLevel: k_debug,
    EraseFlash: ['none', 'all'],
    ZigbeeMode: ['default', 'zczr'],
    PartitionScheme: [...k_common_partitions, 'app5M_fat24M_32MB', 'app5M_little24M_32MB', 'app13M_data7M_32MB', 'esp_sr_16', 'zigbee_zczr', 'zigbee_zczr_8MB', 'custom'],
  },
  default_evidence: ['s3-soc-caps'],
  evidence: soc_sources('s3-', 'esp32s3', 'esp32s3', [
    ['platform', `${k_core}/platform.txt`, 'build recipes'],
    ['versions', `${k_libs}/versions.txt`, 'IDF version of the core'],
    ['uart-pins', `${k_libs}/esp32s3/include/soc/esp32s3/include/soc/uart_pins.h`, 'UART default pads'],
    ['spi-pins', `${k_libs}/esp32s3/include/soc/esp32s3/include/soc/spi_pins.h`, 'SPI, flash and octal pads'],
    ['usb-pins', `${k_libs}/esp32s3/include/soc/esp32s3/include/soc/usb_pins.h`, 'USB pads'],
    ['usb-core', `${k_core}/cores/esp32/HWCDC.cpp`, 'USB CDC on boot'],
    ['official-gpio', `${k_docs}/esp32s3/api-reference/peripherals/gpio.html`, 'ESP32-S3 GPIO and strapping pins'],
    ['official-usb', `${k_docs}/esp32s3/api-guides/usb-serial-jtag-console.html`, 'ESP32-S3 USB Serial/JTAG'],
  ]),
  valid: [...range(0, 21), ...range(26, 48)],
  input_only: [],
  adc1: range(1, 10),
  adc2: range(11, 20),
  dac: [],
  strapping: [0, 3, 45, 46],
  flash: range(26, 32),
  usb_pads: [19, 20],
  led: 48,
  named_aliases: [[43, 'TX'], [44, 'RX'], [8, 'SDA'], [9, 'SCL'], [10, 'SS'], [11, 'MOSI'], [13, 'MISO'], [12, 'SCK'], ...range(0, 19).map((index): [number, string] => [index + 1, `A${index}`])],
  adc_capabilities: ['adc1', 'adc2', '2-units', '20-channels', '12-bit'],
  uarts: [
    { id: 'uart0', port: 'Serial0', rx: 44, tx: 43, cts: 16, rts: 15 },
    { id: 'uart1', port: 'Serial1', rx: 15, tx: 16, cts: 20, rts: 19 },
    { id: 'uart2', port: 'Serial2', rx: 19, tx: 20, flow_children: false },
  ],
  spi: [
    { id: 'spi2', aliases: ['SPI2', 'FSPI', 'SPI', 'spi'], defaults: { sck: 12, miso: 13, mosi: 11, cs: 10 } },
    { id: 'spi3', aliases: ['SPI3', 'VSPI'], capabilities: ['no-arduino-default-route'] },
  ],
  i2c: [
    { id: 'i2c0', aliases: ['Wire', 'I2C0', 'i2c'], defaults: { sda: 8, scl: 9 } },
    { id: 'i2c1', aliases: ['Wire1', 'I2C1'], capabilities: ['explicit-pins-required', 'no-arduino-default-route'] },
  ],
  ledc: { groups: 1, channels_per_group: 8, timers_per_group: 4, resolution: 14, capabilities: ['1-speed-group', '8-channels-total', '4-timers', '14-bit', 'timer-sharing-by-frequency-resolution'] },
  rmt: { channels: 8, capabilities: ['8-channels', '4-tx-candidates', '4-rx-candidates'] },
  timers: { id: 'gptimer', groups: 2, per_group: 2, capabilities: ['54-bit-counter'], aliases: (group, timer) => `GPTIMER${group}_${timer}` },
  mcpwm_groups: 2,
  twai: 1,
};

/** The S3 pads that octal PSRAM and flash take over. */
export const k_s3_octal_pins = [...range(10, 13), ...range(33, 38)];

export const k_members: Record<MemberKey, MemberFacts> = { classic: k_classic, c3: k_c3, c6: k_c6, s3: k_s3 };
