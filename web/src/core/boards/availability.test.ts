import { describe, expect, it } from 'vitest';
import { parse_board_text } from '../board_text/board_text';
import { block_availability, version_at_least } from './availability';

describe('block availability', () => {
  it.each([
    ['wifi_connect', 'esp32:esp32:esp32c3', '', true],
    ['wifi_connect', 'esp32:esp32:esp32h2', '', false],
    ['wifi_connect', 'arduino:avr:uno', '', false],
    ['wifi_connect', 'esp8266:esp8266:generic', '2.3.9', false],
    ['wifi_connect', 'esp8266:esp8266:generic', '2.4.0', true],
    ['wifi_set_protocol', 'esp32:esp32:esp32c5', '3.2.0', false],
    ['wifi_set_protocol', 'esp32:esp32:esp32c5', '3.3.0', true],
    ['wifi_set_protocol', 'esp32:esp32:esp32c6', '3.0.0', true],
    ['wifi_set_protocol', 'esp32:esp32:esp32s3', '', false],
    ['wifi_set_protocol', 'esp32:esp32:XIAO_ESP32C6', '3.0.0', true],
    // The chip is the board id's; an option value naming one is no such chip.
    ['wifi_set_protocol', 'esp32:esp32:esp32s3:PartitionScheme=esp32c6', '3.0.0', false],
    ['wifi_connect', 'esp32:esp32:esp32c3:PartitionScheme=esp32h2', '', true],
    ['wifi_connect', '', '', false],
    ['serial_setup_with_pins', 'esp32:esp32:esp32', '', true],
    ['serial_setup_with_pins', 'arduino:avr:uno', '', false],
    ['io_pulse_in_long', 'arduino:avr:uno', '1.6.11', false],
    ['io_pulse_in_long', 'arduino:avr:uno', '1.8.6', true],
    ['io_pulse_in_long', 'esp32:esp32:esp32', '0.1', true],
    ['serial_print', 'arduino:avr:uno', '', true],
  ])('%s on %s with core "%s": %s', (type, fqbn, version, compatible) => {
    expect(block_availability(type, parse_board_text(fqbn), version).compatible).toBe(compatible);
  });

  it('compares versions part by part, non-numbers as 0', () => {
    expect(version_at_least('1.10.0', '1.9.9')).toBe(true);
    expect(version_at_least('3.0.0-rc1', '3.0.0')).toBe(true);
    expect(version_at_least('2.x', '2.1')).toBe(false);
  });
});
