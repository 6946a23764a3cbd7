// Which blocks a board and core version can build: a few blocks need a core API that only some
// cores (or core versions) have; every other block uses the portable Arduino API.
import { board_platform, type BoardText } from '../board_text/board_text';

export interface BlockAvailability {
  type: string;
  compatible: boolean;
  rule: string;
  reason: string;
}

const k_wifi_blocks = new Set(['wifi_connect', 'wifi_wait_until_ready', 'wifi_local_ip', 'wifi_get_rssi', 'wifi_get_channel']);

function version_parts(version: string): number[] {
  return version.split(/[.-]/).map((part) => (/^\d+$/.test(part) ? Number(part) : 0));
}

/** Whether a version is at least the minimum; an empty version counts as compatible. */
export function version_at_least(version: string, minimum: string): boolean {
  if (version.trim() === '') return true;
  const [have, need] = [version_parts(version.trim()), version_parts(minimum)];
  for (let index = 0; index < Math.max(have.length, need.length); index += 1) {
    const [a, b] = [have[index] ?? 0, need[index] ?? 0];
    if (a !== b) return a > b;
  }
  return true;
}

function decision(type: string, rule: string, compatible: boolean, yes: string, no: string): BlockAvailability {
  return { type, rule, compatible, reason: compatible ? yes : no };
}

/** Whether the board's id names one of these ESP32 chips ("esp32c6", also in "XIAO_ESP32C6"). */
export function esp32_chip_is(board: BoardText, ...chips: string[]): boolean {
  const id = board.board.toLowerCase();
  return chips.some((chip) => id.includes(chip));
}

export function block_availability(type: string, board: BoardText | null, core_version = ''): BlockAvailability {
  const core = board === null ? '' : board_platform(board).toLowerCase();
  const chip = (...chips: string[]) => board !== null && esp32_chip_is(board, ...chips);
  const version = core_version ?? '';
  if (k_wifi_blocks.has(type)) {
    const compatible =
      (core === 'esp8266:esp8266' && version_at_least(version, '2.4.0')) ||
      (core === 'esp32:esp32' && version_at_least(version, '1.0.0') && !chip('esp32h2', 'esp32p4'));
    return decision(type, 'wifi', compatible, '当前核心提供受支持的 Wi-Fi API', '当前板卡或核心版本不提供兼容的 Wi-Fi API');
  }
  if (type === 'wifi_set_protocol') {
    const minimum = chip('esp32c5') ? '3.3.0' : chip('esp32c6') ? '3.0.0' : null;
    const compatible = core === 'esp32:esp32' && minimum !== null && version_at_least(version, minimum);
    return decision(type, 'wifi6', compatible, `当前 ESP32 核心满足 ${minimum}+`, 'Wi-Fi 6 协议积木仅用于受支持核心版本的 ESP32-C5/C6');
  }
  if (type === 'serial_setup_with_pins') {
    const compatible = core === 'esp32:esp32' && version_at_least(version, '1.0.0');
    return decision(type, 'serial-pins', compatible, 'ESP32 核心支持自定义 UART RX/TX 引脚', '当前核心的 HardwareSerial.begin 不支持这组引脚参数');
  }
  if (type === 'io_pulse_in_long' && core === 'arduino:avr') {
    return decision(
      type,
      'core-version',
      version_at_least(version, '1.6.12'),
      'Arduino AVR 核心提供 pulseInLong',
      'Arduino AVR 核心版本过旧，缺少 pulseInLong',
    );
  }
  return decision(type, 'portable-arduino-api', true, '使用当前支持矩阵内的标准 Arduino/C++ API', '');
}
