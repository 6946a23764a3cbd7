// The ten boards the UI knows by itself: names, pictures, groups and, for each pin, its capability
// words and the board risks that may apply to it; and the small lookups other screens use.
import type { Translate } from '../../i18n/i18n';
import { local_file_url } from '../libraries/block_libraries';
import { builtin_pins } from './builtin_pins';
import type { BoardOption } from './board_details';
import type { ResourceGraph } from './resources/resource_graph';
import { board_base, board_platform, parse_board_text, with_board_options, type BoardText, type BoardTextOption } from '../board_text/board_text';

export interface PinRisk {
  code: string;
  severity: 'warning' | 'blocker' | 'notice';
  title: string;
  detail?: string;
  when?: { options?: Record<string, string[]>; features?: string[] };
  roles?: string[];
}

export interface PinEntry {
  label: string;
  value: string;
  aliases?: string[];
  capabilities?: string[];
  risks?: PinRisk[];
  reserved_by?: string | string[];
  sharing?: 'exclusive' | 'shared' | 'board-defined';
  connector?: { id: string; side?: 'left' | 'right' | 'top' | 'bottom'; position?: number };
  /** Where the pin's names come from, once the installed core's variant has added its own. */
  source?: string;
  evidence?: { kind: string; reference: string; locator?: string; sha256?: string }[];
}

export interface VersionRange {
  minimum?: string;
  maximum_exclusive?: string;
}

/** The Arduino core a board needs and which of its versions are known to work. */
export interface CoreRequirement {
  package: string;
  version?: string;
  recommended_version?: string;
  min_version?: string;
  max_tested_version?: string;
  compatible_versions?: string[];
  known_incompatible_versions?: string[];
  version_range?: VersionRange;
  tested_versions?: string[];
  known_incompatible?: (string | { version?: string; version_range?: VersionRange; reason?: string })[];
  index_url?: string;
  platform_index_url?: string;
}

export interface BoardRecord {
  id: string;
  name: string;
  icon: string;
  group: string;
  description: string;
  fqbn: string;
  fqbn_base: string;
  /** The fqbn decoded once where the record is made; null when it is no board. */
  parts: BoardText | null;
  version: string;
  vendor: string;
  author: string;
  pins: PinEntry[];
  arduino_core?: CoreRequirement;
  extensions: Record<string, never>;
  is_custom?: boolean;
  usable?: boolean;
  availability_error?: string;
  quality_report?: { status?: string; checks?: { code?: string }[]; validated_consumers?: string[] };
  // Package-backed boards only: what the core reports of the installed package.
  catalog_vendor?: string;
  vendor_logo_path?: string;
  dir_path?: string;
  assets_path?: string;
  /** The folder relative pictures resolve against. */
  path?: string;
  resource_graph?: ResourceGraph;
  isolate_toolbox?: boolean;
  config_options?: BoardOption[];
  core_status?: Record<string, unknown>;
  passport?: Record<string, unknown>;
  zarn_lock?: Record<string, unknown>;
  manifest?: Record<string, unknown>;
}

const k_boards: [id: string, name: string, icon: string, group: string, description: string][] = [
  ['esp32:esp32:esp32c5', 'ESP32-C5 (WiFi 6/5GHz)', '/boards/esp32.svg', 'ESP32', '高性能 RISC-V SoC，支持 AI 加速。'],
  ['esp32:esp32:esp32c6', 'ESP32-C6 (WiFi 6)', '/boards/esp32.svg', 'ESP32', '超低功耗 WiFi 6 SoC。'],
  ['esp32:esp32:esp32c3', 'ESP32-C3', '/boards/esp32.svg', 'ESP32', '高性价比 RISC-V 芯片。'],
  ['esp32:esp32:esp32s3', 'ESP32-S3', '/boards/esp32.svg', 'ESP32', 'AI 与 IoT 强劲动力。'],
  ['esp32:esp32:esp32s2', 'ESP32-S2', '/boards/esp32.svg', 'ESP32', '标准安全 IoT 芯片。'],
  ['esp32:esp32:esp32', 'ESP32 Dev Module', '/boards/esp32.svg', 'ESP32', '通用 Wi-Fi + 蓝牙 SoC。'],
  ['arduino:avr:uno', 'Arduino Uno', '/boards/arduino.svg', 'AVR', '经典入门开发板。'],
  ['arduino:avr:nano', 'Arduino Nano', '/boards/arduino.svg', 'AVR', '面包板友好的经典款。'],
  ['arduino:avr:mega', 'Arduino Mega 2560', '/boards/arduino.svg', 'AVR', '更多引脚，更大内存。'],
  ['arduino:avr:diecimila', 'Arduino Duemilanove', '/boards/arduino.svg', 'AVR', '复古经典款。'],
];

/** The board the UI activates before a project names one. */
export const k_initial_board = 'esp32:esp32:esp32c5';
export const k_initial_board_parts = parse_board_text(k_initial_board);

const k_legacy_defaults: Record<string, BoardTextOption> = {
  'arduino:avr:diecimila': { key: 'cpu', value: 'atmega328' },
  'arduino:avr:nano': { key: 'cpu', value: 'atmega328' },
  'arduino:avr:mega': { key: 'cpu', value: 'atmega2560' },
};

/** A board without options completed with its fixed default option; anything else unchanged. */
export function with_legacy_defaults(board: BoardText): BoardText {
  const extra = board.options.length === 0 ? k_legacy_defaults[board_base(board)] : undefined;
  return extra ? with_board_options(board, [extra]) : board;
}

// Capability words per board, by pin number (GPIO number on ESP32, digital number on AVR).
type Extras = Record<string, string[]>;

function numbers(from: number, to: number): number[] {
  return Array.from({ length: to - from + 1 }, (_, i) => from + i);
}

function assign(extras: Extras, pins: (number | string)[], ...words: string[]): Extras {
  for (const pin of pins) extras[String(pin)] = [...(extras[String(pin)] ?? []), ...words];
  return extras;
}

const k_uart0: [rx: number, tx: number] = [0, 1];

function esp32_extras(fqbn: string): { extras: Extras; all_pwm: boolean; input_only: number[] } {
  const e: Extras = {};
  switch (fqbn) {
    case 'esp32:esp32:esp32c5':
      assign(e, numbers(1, 6), 'adc');
      assign(e, [11, 12], 'uart-tx', 'uart-rx');
      return { extras: e, all_pwm: true, input_only: [] };
    case 'esp32:esp32:esp32c6':
      assign(e, [0, 1, 2, 3, 4, 5, 6], 'adc');
      assign(e, [4], 'uart-rx');
      assign(e, [5], 'uart-tx');
      assign(e, [16, 17], 'uart-tx', 'uart-rx');
      return { extras: e, all_pwm: true, input_only: [] };
    case 'esp32:esp32:esp32c3':
      assign(e, numbers(0, 5), 'adc');
      assign(e, [20], 'uart-rx');
      assign(e, [21], 'uart-tx');
      return { extras: e, all_pwm: true, input_only: [] };
    case 'esp32:esp32:esp32s3':
      assign(e, numbers(1, 20), 'adc');
      assign(e, [43, 44], 'uart-tx', 'uart-rx');
      return { extras: e, all_pwm: true, input_only: [] };
    case 'esp32:esp32:esp32s2':
      assign(e, numbers(1, 20), 'adc');
      assign(e, [43, 44], 'uart-tx', 'uart-rx');
      return { extras: e, all_pwm: true, input_only: [] };
    default:
      assign(e, [0, 2, 4, 12, 13, 14, 15, 25, 26, 27, 32, 33], 'pwm', 'adc');
      assign(e, [1, 3], 'pwm', 'uart-tx', 'uart-rx');
      assign(e, [16], 'pwm', 'uart-rx');
      assign(e, [17], 'pwm', 'uart-tx');
      assign(e, [5, 18, 19, 21, 22, 23], 'pwm');
      assign(e, [34, 35, 36, 39], 'adc');
      return { extras: e, all_pwm: false, input_only: [34, 35, 36, 39] };
  }
}

function avr_extras(fqbn: string): { extras: Extras; input_only: string[] } {
  const e: Extras = {};
  if (fqbn === 'arduino:avr:mega') {
    assign(e, [0, 19, 17, 15], 'uart-rx');
    assign(e, [1, 18, 16, 14], 'uart-tx');
    return { extras: e, input_only: [] };
  }
  assign(e, [k_uart0[0]], 'uart-rx');
  assign(e, [k_uart0[1]], 'uart-tx');
  assign(e, [3, 5, 6, 9, 10, 11], 'pwm');
  return { extras: e, input_only: fqbn === 'arduino:avr:nano' ? ['A6', 'A7'] : [] };
}

const k_upload_title = 'UART0/USB 串口复用，可能影响上传';
const k_upload_detail =
  '该脚与开发板默认 UART0/USB-串口上传通道共用。外部模块驱动、上拉/下拉或持续输出可能干扰 bootloader 握手，导致烧录失败或串口监视器乱码。仅在工程实际使用此脚时提示；上传前断开外设或改用其他 UART/GPIO。';
const k_usb_title = 'USB CDC/JTAG 复用，可能占用连接/上传端口';

function risk(code: string, title: string, when?: PinRisk['when'], extra: Partial<PinRisk> = {}): PinRisk {
  return { code, severity: 'warning', title, ...(when ? { when } : {}), ...extra };
}

// The risks of the built-in pin table, per board and pin number.
function board_risks(fqbn: string, platform: string): Record<string, PinRisk[]> {
  const risks: Record<string, PinRisk[]> = {};
  const add = (pins: number[], item: PinRisk) => {
    for (const pin of pins) risks[String(pin)] = [...(risks[String(pin)] ?? []), item];
  };
  const s3s2 = fqbn === 'esp32:esp32:esp32s3' || fqbn === 'esp32:esp32:esp32s2';
  const upload_when = s3s2 ? { options: { UploadMode: ['default'] } } : undefined;
  const serial: Record<string, [number, number]> = {
    'esp32:esp32:esp32c5': [11, 12],
    'esp32:esp32:esp32c6': [16, 17],
    'esp32:esp32:esp32c3': [20, 21],
    'esp32:esp32:esp32s3': [43, 44],
    'esp32:esp32:esp32s2': [43, 44],
    'esp32:esp32:esp32': [1, 3],
  };
  const [rx, tx] = serial[fqbn] ?? (platform === 'arduino:avr' ? k_uart0 : [-1, -1]);
  add([rx], risk('serial0-rx-upload-conflict', k_upload_title, upload_when, { detail: k_upload_detail }));
  add([tx], risk('serial0-tx-upload-conflict', k_upload_title, upload_when, { detail: k_upload_detail }));
  const usb: Record<string, number[]> = {
    'esp32:esp32:esp32c5': [13, 14],
    'esp32:esp32:esp32c6': [12, 13],
    'esp32:esp32:esp32c3': [18, 19],
    'esp32:esp32:esp32s3': [19, 20],
    'esp32:esp32:esp32s2': [19, 20],
  };
  if (usb[fqbn]) {
    add(usb[fqbn], risk('usb-interface-conflict-cdconboot', k_usb_title, { options: { CDCOnBoot: ['cdc'] } }));
    if (fqbn !== 'esp32:esp32:esp32s2') add(usb[fqbn], risk('usb-interface-conflict-jtagadapter', k_usb_title, { options: { JTAGAdapter: ['builtin'] } }));
    if (s3s2) add(usb[fqbn], risk('usb-interface-conflict-uploadmode', k_usb_title, { options: { UploadMode: ['cdc'] } }));
  }
  const sdio: Record<string, number[]> = { 'esp32:esp32:esp32c5': [8, 9, 10], 'esp32:esp32:esp32c6': numbers(18, 23) };
  if (sdio[fqbn]) add(sdio[fqbn], risk('sdio-shared-resource', 'SDIO/存储接口复用，使用时需核对板卡连接'));
  const strapping: Record<string, number[]> = {
    'esp32:esp32:esp32c6': [8, 9],
    'esp32:esp32:esp32c3': [2, 9],
    'esp32:esp32:esp32s3': [0],
    'esp32:esp32:esp32s2': [0],
    'esp32:esp32:esp32': [0],
  };
  if (strapping[fqbn]) add(strapping[fqbn], risk('boot-strapping', '启动绑带脚：上电电平可能影响启动/下载'));
  if (fqbn === 'esp32:esp32:esp32') {
    add([0, 2, 4, 12, 13, 14, 15, 25, 26, 27], risk('adc2-wifi-conflict', 'WiFi 启用时 ADC2 不能稳定采样', { features: ['wifi'] }, { roles: ['adc'] }));
    add([16, 17], risk('psram-shared-resource', '启用 PSRAM 时可能与存储总线复用', { options: { PSRAM: ['enabled'] } }));
  }
  if (fqbn === 'esp32:esp32:esp32s3') {
    add([35, 36, 37], risk('opi-flash-psram-shared', 'OPI PSRAM 模式下可能复用存储总线', { options: { PSRAM: ['opi'] } }));
    add([35, 36, 37], risk('opi-flash-shared', 'OPI Flash 模式下可能复用存储总线', { options: { FlashMode: ['opi'] } }));
  }
  return risks;
}

/** The built-in pin table of a board (its options left out), with capabilities and risks. */
export function builtin_pin_table(board: BoardText | null): PinEntry[] {
  if (board === null) return [];
  const base = board_base(board);
  const pins = builtin_pins(base);
  if (pins.length === 0) return [];
  const risks = board_risks(base, board_platform(board));
  const { extras, all_pwm, input_only } = board.package === 'esp32'
    ? esp32_extras(base)
    : { ...avr_extras(base), all_pwm: false };
  return pins.map(({ label, value }) => {
    const only_input = (input_only as (number | string)[]).map(String).includes(value);
    const capabilities = ['digital', 'digital-input', ...(only_input ? [] : ['digital-output']), ...(all_pwm ? ['pwm'] : []), ...(extras[value] ?? [])];
    const entry: PinEntry = { label, value, capabilities: [...new Set(capabilities)] };
    if (risks[value]) entry.risks = risks[value];
    return entry;
  });
}

/** The ten built-in board records, in display order. */
export function system_boards(): BoardRecord[] {
  return k_boards.map(([id, name, icon, group, description]) => {
    const parts = parse_board_text(id);
    return {
      id,
      name,
      icon,
      group,
      description: description || '系统内置板卡',
      fqbn: id,
      fqbn_base: id,
      parts,
      version: '',
      vendor: 'Zarn',
      author: 'Zarn',
      pins: builtin_pin_table(parts),
      // No index of their own: a built-in board's core comes from the core manager's index setting.
      arduino_core: { package: parts !== null && board_platform(parts) === 'arduino:avr' ? 'arduino:avr' : 'esp32:esp32' },
      extensions: {},
    };
  });
}

/** Whether the board is one of the ten the UI knows by itself (not a core's or a package's). */
export function is_builtin_board(id: string): boolean {
  return k_boards.some(([board]) => board === id);
}

export function board_name(id: string): string {
  return k_boards.find(([board]) => board === id)?.[1] ?? id;
}

/** What a board card shows as its picture: an image address, a text that is not an image path, or nothing. */
export type BoardPicture = { kind: 'image'; url: string } | { kind: 'text'; text: string } | null;

const k_picture_extensions = /\.(png|svg|webp|jpe?g)$/i;
const k_refused_icon_codes = ['remote-icon', 'unsafe-icon-path', 'missing-icon-file'];

// The drawn picture of a board family by its core package, and of any other board.
const k_family_pictures: Record<string, string> = { 'arduino:avr': '/boards/arduino.svg', 'esp32:esp32': '/boards/esp32.svg' };
const k_generic_picture = '/boards/board.svg';

/** A package board's own picture once the artwork check found it inside the package, served from its
 * folder; a package picture the check refused shows nothing; otherwise the drawn picture of the FQBN's
 * family, or of a board in general. */
export function board_card_picture(board: Pick<BoardRecord, 'parts' | 'icon' | 'path' | 'quality_report' | 'is_custom'>): BoardPicture {
  if (board.is_custom) {
    const checks = board.quality_report?.checks ?? [];
    if (checks.some((check) => check.code === 'board-icon')) {
      const icon = (board.icon ?? '').trim().replace(/\\/g, '/');
      if (!k_picture_extensions.test(icon)) return { kind: 'text', text: icon };
      const url = board.path ? local_file_url(`${board.path.replace(/\/+$/, '')}/${icon.replace(/^(\.\/)+/, '')}`) : null;
      return url ? { kind: 'image', url } : null;
    }
    if (checks.some((check) => k_refused_icon_codes.includes(check.code ?? ''))) return null;
  }
  const parts = board.parts;
  const builtin = parts && k_boards.find(([id]) => id === board_base(parts))?.[2];
  const family = parts && k_family_pictures[board_platform(parts)];
  return { kind: 'image', url: builtin ?? family ?? k_generic_picture };
}

/** A card's line of known facts: publisher, version, and the pin count where the catalogue has the pins,
 * else the core the board comes from (a core's boards file lists no pins). */
export function board_card_facts(board: Pick<BoardRecord, 'vendor' | 'author' | 'version' | 'pins' | 'arduino_core'>, t: Translate): string {
  const pins = board.pins.length > 0 ? t('build:catalogue.pins', { length: board.pins.length }) : board.arduino_core?.package && t('build:catalogue.core', { package: board.arduino_core.package });
  return [board.vendor || board.author, board.version && `v${board.version}`, pins].filter(Boolean).join(' · ');
}

export function board_identity(board: Pick<BoardRecord, 'id' | 'fqbn'>): string {
  return (board.id ?? '').trim() || (board.fqbn ?? '').trim();
}

export function find_board(boards: readonly BoardRecord[], fqbn: string, package_id?: string): BoardRecord | undefined {
  if (package_id) return boards.find((board) => board_identity(board) === package_id && (!fqbn || board.fqbn === fqbn));
  return boards.find((board) => board_identity(board) === fqbn) ?? boards.find((board) => board.fqbn === fqbn);
}

export interface BuildReadiness {
  canBuild: boolean;
  status: 'ready' | 'missing' | 'quality-failed' | 'uncertified' | 'unusable';
  board?: BoardRecord;
  reason: string;
}

const k_content_checks = new Set([
  'installed-content-changed',
  'installed-content-check-failed',
  'installed-content-unverifiable',
  'missing-certified-content-hash',
]);

/** Whether a project on this board may be built at all. */
export function board_build_readiness(boards: readonly BoardRecord[], fqbn: string, package_id?: string): BuildReadiness {
  const board = find_board(boards, fqbn, package_id);
  if (!board) {
    const reason = package_id
      ? `工程需要板卡包 ${package_id}，但当前没有安装该精确包。`
      : `当前编译目标 ${fqbn || '未知'} 没有可用的板卡定义。`;
    return { canBuild: false, status: 'missing', reason };
  }
  const identity = board_identity(board);
  const report = board.quality_report;
  const status = String(report?.status ?? '').toLowerCase();
  if (board.is_custom) {
    const content_problem = (report?.checks ?? []).some((check) => k_content_checks.has(String(check.code)));
    const trusted = report && (status === 'passed' || status === 'passed_with_warnings') && (report.validated_consumers ?? []).includes('runtime-loader');
    if (!trusted || content_problem) {
      return {
        canBuild: false,
        status: status === 'failed' || content_problem ? 'quality-failed' : 'uncertified',
        board,
        reason: `板卡包 ${identity} 缺少有效、完整且可供运行时加载器信任的质量认证。`,
      };
    }
  }
  if (status === 'failed') return { canBuild: false, status: 'quality-failed', board, reason: `板卡包 ${identity} 未通过结构与质量门禁，已阻止编译和上传。` };
  if ((board.is_custom && board.usable !== true) || board.usable === false) {
    return { canBuild: false, status: 'unusable', board, reason: board.availability_error || `板卡包 ${identity} 的 Core、依赖或认证环境尚未就绪。` };
  }
  return { canBuild: true, status: 'ready', board, reason: '' };
}

/** A board's category in the new-project catalogue: "custom", "esp32", "arduino", "vendor:<name>" or "other". */
export function board_category(board: BoardRecord): string {
  const vendor = (board.catalog_vendor ?? '').trim().toLowerCase();
  if (board.is_custom) return vendor === '' ? 'custom' : `vendor:${vendor}`;
  const board_package = board.parts?.package;
  if (board_package === 'esp32') return 'esp32';
  if (board_package === 'arduino') return 'arduino';
  return 'other';
}

const category_rank = (category: string) =>
  category === 'custom' ? 0 : category === 'esp32' ? 1 : category === 'arduino' ? 2 : category.startsWith('vendor:') ? 3 : 4;

/** The categories the boards fall into, "all" first, then by rank and, within a rank, by name. */
export function board_categories(boards: readonly BoardRecord[]): string[] {
  const found = [...new Set(boards.map(board_category))];
  found.sort((a, b) => category_rank(a) - category_rank(b) || (a < b ? -1 : a > b ? 1 : 0));
  return ['all', ...found];
}

const k_no_menus: BoardOption[] = [];

/** The option menus a package-backed board declares over its core's (the same list on every call). */
export function package_menus(board: BoardRecord | undefined): BoardOption[] {
  return board?.is_custom ? (board.config_options ?? k_no_menus) : k_no_menus;
}
