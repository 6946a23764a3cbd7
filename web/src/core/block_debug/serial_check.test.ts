import { describe, expect, it } from 'vitest';
import { t } from '../../i18n/i18n';

import { check_serial } from './serial_check';

describe('serial check', () => {
  const rows: [string, number | string][] = [
    ['void setup() {}\nvoid loop() {}', 115200],
    ['void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println("x"); Serial.flush(); }', 9600],
    ['void setup() { Serial.begin(0x2580UL, SERIAL_8N1); Serial . write(1); }', 9600],
    ['const unsigned long BAUD = 57600UL;\nvoid setup() { Serial.begin(BAUD); }', 57600],
    ['// Serial.read()\nvoid setup() { Serial.print("Serial.read()"); Serial.print(R"x(Serial.available())x"); }', 115200],
    ['void loop() { if (Serial.available()) Serial.read(); }', t('editor:blockDebug.serialReused')],
    ['HardwareSerial &port = Serial;\nvoid setup() {}', t('editor:blockDebug.serialReused')],
    ['int baud = 9600;\nvoid setup() { Serial.begin(baud); }', t('editor:blockDebug.baudUnknown')],
    ['void setup() { Serial.begin(9600 * 2); }', t('editor:blockDebug.baudUnknown')],
    ['void setup() { Serial.begin(3000000); }', t('editor:blockDebug.baudRange')],
    ['void setup() { Serial.begin(9600); Serial.begin(115200); }', t('editor:blockDebug.baudSwitch')],
  ];
  it.each(rows)('%s', (code, expected) => {
    const check = check_serial(code);
    expect(check).toEqual(typeof expected === 'number' ? { ok: true, baud: expected } : { ok: false, error: expected });
  });
});
