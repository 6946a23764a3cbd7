// Generators of the time, serial and Wi-Fi blocks, with the MsTimer2 layer
// that gives every board the MsTimer2 interface.
import type { Block } from 'blockly/core';

import type { ArduinoGenerator } from '../generator';
import { body, fieldOr, lines, register, valueOr } from './family_support';
import { board_platform } from '../../core/board_text/board_text';

/**
 * MsTimer2 on every board: AVR boards use the MsTimer2 library; elsewhere a
 * small class polled from loop() stands in for it and keeps the period by
 * advancing its tick by whole intervals.
 */
export const msTimer2Layer = [
  '#if defined(ARDUINO_ARCH_AVR)',
  '#include <MsTimer2.h>',
  '#define ZARN_MSTIMER2_RUN() ((void)0)',
  '#else',
  'class ZARNMsTimer2Compat {',
  'public:',
  'typedef void (*Callback)();',
  'void set(unsigned long intervalMs, Callback callback) {',
  'm_interval = intervalMs;',
  'm_callback = callback;',
  'm_lastTick = millis();',
  '}',
  'void start() {',
  'm_running = true;',
  'm_lastTick = millis();',
  '}',
  'void stop() {',
  'm_running = false;',
  '}',
  'void run() {',
  'if (!m_running || m_callback == nullptr || m_interval == 0) return;',
  'if (millis() - m_lastTick >= m_interval) {',
  'm_lastTick += m_interval;',
  'm_callback();',
  '}',
  '}',
  'private:',
  'unsigned long m_interval = 0;',
  'unsigned long m_lastTick = 0;',
  'bool m_running = false;',
  'Callback m_callback = nullptr;',
  '};',
  'static ZARNMsTimer2Compat zarn_ms_timer2;',
  'namespace MsTimer2 {',
  'inline void set(unsigned long intervalMs, void (*callback)()) { zarn_ms_timer2.set(intervalMs, callback); }',
  'inline void start() { zarn_ms_timer2.start(); }',
  'inline void stop() { zarn_ms_timer2.stop(); }',
  '}',
  '#define ZARN_MSTIMER2_RUN() zarn_ms_timer2.run()',
  '#endif',
].join('\n');

function addMsTimer2Layer(gen: ArduinoGenerator): void {
  gen.addInclude('aux_mstimer2_support', msTimer2Layer);
  gen.addMsTimer2LoopHook();
}

/** Statements of DO, or the empty statement so that generated bodies stay valid C++. */
function bodyOrEmpty(gen: ArduinoGenerator, block: Block): string {
  const code = body(gen, block);
  return code.trim() === '' ? ';\n' : code;
}

function registerTime(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;
  register(gen, ['io_micros_now'], () => ['micros()', atomic]);
  register(gen, ['io_delay_us'], (block) => lines(`delayMicroseconds(${valueOr(gen, block, 'US', '100')});`));
  register(gen, ['control_delay'], (block) => {
    const time = valueOr(gen, block, 'TIME', '1000');
    return fieldOr(block, 'UNIT', 'MS') === 'US' ? lines(`delayMicroseconds(${time});`) : lines(`delay(${time});`);
  });
  register(gen, ['control_system_runtime'], (block) => {
    const unit = fieldOr(block, 'UNIT', 'MS');
    return [unit === 'US' ? 'micros()' : unit === 'S' ? '(millis() / 1000UL)' : 'millis()', atomic];
  });
  register(gen, ['delay_ms'], (block) => lines(`delay(${fieldOr(block, 'MS', '1000')});`));
  register(gen, ['controls_delay'], (block) => {
    const time = valueOr(gen, block, 'DELAY_TIME', valueOr(gen, block, 'TIME', '1000'));
    const unit = fieldOr(block, 'UNIT', 'delay').trim() || 'delay';
    const micro = unit === 'delayMicroseconds' || unit.toUpperCase() === 'US';
    return lines(micro ? `delayMicroseconds(${time});` : `delay(${time});`);
  });

  register(gen, ['control_mstimer2_start'], () => {
    addMsTimer2Layer(gen);
    return lines('MsTimer2::start();');
  });
  register(gen, ['control_mstimer2_stop'], () => {
    addMsTimer2Layer(gen);
    return lines('MsTimer2::stop();');
  });
  register(gen, ['control_mstimer2_every'], (block) => {
    addMsTimer2Layer(gen);
    const interval = gen.valueOrField(block, 'INTERVAL', '500');
    gen.addDeclaration('aux_mstimer2_callback', `void zarn_mstimer2_callback() {\n${bodyOrEmpty(gen, block)}}\n`);
    gen.addSetup('aux_mstimer2_set', `MsTimer2::set(${interval}, zarn_mstimer2_callback);`);
    return '';
  });

  register(gen, ['control_simple_timer_interval'], (block) => {
    const slot = gen.toIdentifier(fieldOr(block, 'SLOT', '1'));
    const interval = gen.valueOrField(block, 'INTERVAL', '1000');
    const now = `zarn_simple_timer_now_${slot}`;
    const last = `zarn_simple_timer_last_${slot}`;
    const step = `zarn_simple_timer_interval_${slot}`;
    return lines(
      '{',
      `static unsigned long ${last} = 0;`,
      `unsigned long ${now} = millis();`,
      `unsigned long ${step} = (${interval}) <= 0 ? 1 : (${interval});`,
      `if ((${now} - ${last}) >= ${step}) {`,
      `${last} = ${now};`,
      bodyOrEmpty(gen, block),
      '}',
      '}',
    );
  });
}

const helloWorld = '"Hello World"';

function firstValue(gen: ArduinoGenerator, block: Block, names: string[], fallback: string): string {
  for (const name of names) {
    if (block.getInput(name)) {
      const code = gen.valueToCode(block, name, gen.ORDER_ATOMIC);
      if (code.trim() !== '') return code;
    }
  }
  return fallback;
}

function firstField(block: Block, names: string[], fallback: string): string {
  for (const name of names) {
    if (block.getField(name)) {
      const value = String(block.getFieldValue(name) ?? '');
      if (value !== '') return value;
    }
  }
  return fallback;
}

function setSerialBaud(gen: ArduinoGenerator, baud: string): void {
  gen.setups_['serial'] = `Serial.begin(${baud});`;
}

function registerSerial(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;
  // Every reading or printing block starts the port unless a set-up block does.
  const reading = (types: string[], fn: (block: Block) => [string, number] | string): void =>
    register(gen, types, (block) => {
      gen.ensureSerial();
      return fn(block);
    });

  register(gen, ['serial_setup'], (block) => {
    setSerialBaud(gen, gen.valueOrField(block, 'BAUD', '9600'));
    return '';
  });
  register(gen, ['serial_begin'], (block) => {
    setSerialBaud(gen, valueOr(gen, block, 'CONTENT', gen.valueOrField(block, 'BAUD', '9600')));
    return '';
  });
  register(gen, ['serial_baudrate_selector'], (block) => [fieldOr(block, 'BAUD', '115200'), atomic]);

  register(gen, ['serial_setup_with_pins'], (block) => {
    const port = fieldOr(block, 'PORT', 'Serial');
    const baud = valueOr(gen, block, 'BAUD', '9600');
    if (port === 'Serial') {
      setSerialBaud(gen, baud);
      return '';
    }
    const rx = valueOr(gen, block, 'RX', '0');
    const tx = valueOr(gen, block, 'TX', '1');
    const guard = port === 'Serial1' ? 'defined(HAVE_HWSERIAL1)' : 'defined(HAVE_HWSERIAL2)';
    gen.addSetup(
      `aux_serial_port_init_${port.toLowerCase()}_${gen.toIdentifier(rx)}_${gen.toIdentifier(tx)}`,
      [
        '#if defined(ARDUINO_ARCH_ESP32)',
        `${port}.begin(${baud}, SERIAL_8N1, ${rx}, ${tx});`,
        `#elif ${guard}`,
        `${port}.begin(${baud});`,
        '#endif',
      ].join('\n'),
    );
    return '';
  });

  reading(['serial_print'], (block) => {
    const value = firstValue(gen, block, ['MSG', 'CONTENT', 'VALUE'], helloWorld);
    const newline = firstField(block, ['NEWLINE', 'new_line'], 'TRUE').trim();
    const print = newline === 'FALSE' || newline.toLowerCase() === 'print';
    return lines(`Serial.${print ? 'print' : 'println'}(${value});`);
  });
  reading(['serial_println'], (block) => {
    const value = firstValue(gen, block, ['CONTENT', 'MSG', 'VALUE'], helloWorld);
    const mode = firstField(block, ['new_line', 'NEWLINE'], 'println').trim().toLowerCase();
    const print = mode === 'print' || mode === 'false';
    return lines(`Serial.${print ? 'print' : 'println'}(${value});`);
  });
  reading(['serial_print_number'], (block) => {
    const num = valueOr(gen, block, 'NUM', '0');
    const method = fieldOr(block, 'NEWLINE', 'FALSE') === 'TRUE' ? 'println' : 'print';
    const base = fieldOr(block, 'BASE', 'DEC');
    return lines(base === 'DEC' ? `Serial.${method}(${num});` : `Serial.${method}(${num}, ${base});`);
  });
  reading(['serial_write_raw'], (block) => lines(`Serial.write(${valueOr(gen, block, 'DATA', '0')});`));
  reading(['serial_available'], () => ['Serial.available() > 0', atomic]);
  reading(['serial_read_string'], () => ['Serial.readString()', atomic]);
  reading(['serial_read_string_until'], (block) => [
    `Serial.readStringUntil(${gen.charLiteral(fieldOr(block, 'DELIM', ''))})`,
    atomic,
  ]);
  reading(['serial_read_byte'], () => ['Serial.read()', atomic]);
  reading(['serial_flush_input'], () => lines('while (Serial.available() > 0) { Serial.read(); }'));
  reading(['serial_read_if_available'], (block) => lines('if (Serial.available() > 0) {', body(gen, block), '}'));
}

function addWifiHeader(gen: ArduinoGenerator): void {
  const board = gen.targetBoard();
  const esp8266 = board !== null && board_platform(board) === 'esp8266:esp8266';
  gen.addInclude('wifi', esp8266 ? '#include <ESP8266WiFi.h>' : '#include <WiFi.h>');
}

function registerNetwork(gen: ArduinoGenerator): void {
  const atomic = gen.ORDER_ATOMIC;
  const wifi = (types: string[], fn: (block: Block) => [string, number] | string): void =>
    register(gen, types, (block) => {
      addWifiHeader(gen);
      return fn(block);
    });

  wifi(['wifi_connect'], (block) => {
    const ssid = gen.escapeCString(fieldOr(block, 'SSID', ''));
    const password = gen.escapeCString(fieldOr(block, 'PASSWORD', ''));
    gen.setups_['wifi_mode'] = 'WiFi.mode(WIFI_STA);';
    gen.setups_['wifi_begin'] = `WiFi.begin("${ssid}", "${password}");`;
    return lines('// Wi-Fi connection initiated in setup');
  });
  wifi(['wifi_wait_until_ready'], () => {
    gen.ensureSerial();
    return lines(
      'while (WiFi.status() != WL_CONNECTED) {',
      'delay(500);',
      'Serial.print(".");',
      '}',
      'Serial.println("\\nWiFi Connected!");',
    );
  });
  wifi(['wifi_local_ip'], () => ['WiFi.localIP().toString()', atomic]);
  wifi(['wifi_get_rssi'], () => ['WiFi.RSSI()', atomic]);
  wifi(['wifi_get_channel'], () => ['WiFi.channel()', atomic]);
  wifi(['wifi_set_protocol'], (block) => {
    gen.addInclude('esp_wifi', ['#if defined(ARDUINO_ARCH_ESP32)', '#include <esp_wifi.h>', '#endif'].join('\n'));
    const protocol = fieldOr(block, 'PROTOCOL', 'AUTO');
    if (protocol === 'AUTO') return lines('// Protocol set to Auto (Default)');
    return lines('#if defined(ARDUINO_ARCH_ESP32)', `esp_wifi_set_protocol(WIFI_IF_STA, ${protocol});`, '#endif');
  });
}

/** Registers the generators of the time, serial and network blocks. */
export function registerTimeSerialNetworkGenerators(gen: ArduinoGenerator): void {
  registerTime(gen);
  registerSerial(gen);
  registerNetwork(gen);
}
