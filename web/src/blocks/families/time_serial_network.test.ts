import { describe, expect, it } from 'vitest';

import { parse_board_text } from '../../core/board_text/board_text';
import { b, chain, num, sketchOf, stacked } from './family_test_support';

describe('serial', () => {
  it('starts the port at 115200 baud for a print without a set-up block', () => {
    expect(sketchOf([b('serial_print', {}, { MSG: num(1) })])).toBe(
      'void setup() {\n  Serial.begin(115200);\n}\n\nvoid loop() {\n  Serial.println(1);\n}',
    );
  });

  it('lets a set-up block override the default even when generated after the print', () => {
    const code = sketchOf(
      stacked(
        b('controls_loop_custom', {}, { DO: b('serial_print', { NEWLINE: 'FALSE' }) }),
        b('controls_setup_custom', {}, { DO: b('serial_setup', {}, { BAUD: num(9600) }) }),
      ),
    );
    expect(code).toContain('void setup() {\n  Serial.begin(9600);\n}');
    expect(code).toContain('Serial.print("Hello World");');
    expect(code).not.toContain('115200');
  });

  it.each([
    ['', "'\\n'"],
    ['\\t', "'\\t'"],
    [',', "','"],
  ])('reads until the delimiter %j', (delim, literal) => {
    const code = sketchOf([b('serial_print', {}, { MSG: b('serial_read_string_until', { DELIM: delim }) })]);
    expect(code).toContain(`Serial.println(Serial.readStringUntil(${literal}));`);
  });

  it('prints numbers in a base', () => {
    const code = sketchOf([
      chain(b('serial_print_number', { BASE: 'HEX', NEWLINE: 'TRUE' }, { NUM: num(255) }), b('serial_print_number', { NEWLINE: 'FALSE' })),
    ]);
    expect(code).toContain('Serial.println(255, HEX);\n  Serial.print(0);');
  });

  it('starts a second port behind board guards', () => {
    const code = sketchOf([b('serial_setup_with_pins', { PORT: 'Serial1' }, { BAUD: num(9600), RX: num(16), TX: num(17) })]);
    expect(code).toContain(
      '#if defined(ARDUINO_ARCH_ESP32)\n  Serial1.begin(9600, SERIAL_8N1, 16, 17);\n#elif defined(HAVE_HWSERIAL1)\n  Serial1.begin(9600);\n#endif',
    );
  });
});

describe('time', () => {
  it('chooses the delay function by unit', () => {
    const code = sketchOf([
      chain(
        b('control_delay', { UNIT: 'US' }, { TIME: num(50) }),
        b('control_delay'),
        b('controls_delay', { UNIT: 'delayMicroseconds' }, { DELAY_TIME: num(5) }),
        b('controls_delay'),
      ),
    ]);
    expect(code).toContain('delayMicroseconds(50);\n  delay(1000);\n  delayMicroseconds(5);\n  delay(1000);');
  });

  it('defines the MsTimer2 callback and setting without starting the timer', () => {
    const code = sketchOf([b('control_mstimer2_every', {}, { INTERVAL: num(250), DO: b('serial_print') })]);
    expect(code).toContain('void zarn_mstimer2_callback() {\n  Serial.println("Hello World");\n}');
    expect(code).toContain('MsTimer2::set(250, zarn_mstimer2_callback);');
    expect(code).toContain('void loop() {\n  ZARN_MSTIMER2_RUN();\n}');
    expect(code).not.toContain('MsTimer2::start();');
    expect(code.match(/#include <MsTimer2.h>/g)).toHaveLength(1);
  });

  it('adds the loop hook once however many timer blocks there are', () => {
    const code = sketchOf([chain(b('control_mstimer2_start'), b('control_mstimer2_start'), b('control_mstimer2_every'))]);
    expect(code.match(/ZARN_MSTIMER2_RUN\(\);/g)).toHaveLength(1);
    expect(code).toContain('void zarn_mstimer2_callback() {\n  ;\n}');
  });

  it('polls an interval timer per slot', () => {
    const code = sketchOf([b('control_simple_timer_interval', { SLOT: '3' }, { INTERVAL: num(200) })]);
    expect(code).toContain('unsigned long zarn_simple_timer_interval__3 = (200) <= 0 ? 1 : (200);');
    expect(code).toContain('if ((zarn_simple_timer_now__3 - zarn_simple_timer_last__3) >= zarn_simple_timer_interval__3) {');
  });
});

describe('network', () => {
  it.each([
    ['esp8266:esp8266:nodemcuv2', '#include <ESP8266WiFi.h>'],
    ['esp8266:esp8266:nodemcuv2:xtal=160', '#include <ESP8266WiFi.h>'],
    ['esp32:esp32:esp32', '#include <WiFi.h>'],
    ['esp32:esp32:esp32:PartitionScheme=esp8266', '#include <WiFi.h>'],
    [null, '#include <WiFi.h>'],
  ])('includes the Wi-Fi header of %s', (fqbn, include) => {
    // The generator takes the board decoded where its text entered the page.
    const code = sketchOf([b('wifi_connect', { SSID: 'My "net"', PASSWORD: 'a\\b' })], { board: parse_board_text(fqbn) });
    expect(code.startsWith(`${include}\n`)).toBe(true);
    // Setup entries go in tag order: wifi_begin before wifi_mode.
    expect(code).toContain('WiFi.begin("My \\"net\\"", "a\\\\b");\n  WiFi.mode(WIFI_STA);');
  });

  it('waits for the connection on the serial port', () => {
    const code = sketchOf([b('wifi_wait_until_ready')], { board: parse_board_text('esp32:esp32:esp32c6') });
    expect(code).toContain('Serial.begin(115200);');
    expect(code).toContain('while (WiFi.status() != WL_CONNECTED) {\n    delay(500);\n    Serial.print(".");\n  }');
    expect(code).toContain('Serial.println("\\nWiFi Connected!");');
  });

  it('sets the protocol only on ESP32 builds', () => {
    const code = sketchOf([
      chain(b('wifi_set_protocol', { PROTOCOL: 'WIFI_PROTOCOL_11AX' }), b('wifi_set_protocol')),
    ], { board: parse_board_text('esp32:esp32:esp32c6') });
    expect(code).toContain('#if defined(ARDUINO_ARCH_ESP32)\n#include <esp_wifi.h>\n#endif');
    expect(code).toContain('#if defined(ARDUINO_ARCH_ESP32)\n  esp_wifi_set_protocol(WIFI_IF_STA, WIFI_PROTOCOL_11AX);\n#endif');
    expect(code).toContain('// Protocol set to Auto (Default)');
  });
});
