// Pin lists of the ten boards the UI knows by itself: the label shown in pin
// dropdowns and the token the generated code uses.
import { base_of_board_text } from '../board_text/board_text';

export interface BuiltinPin {
  label: string;
  value: string;
}

function gpio(labels: string[]): BuiltinPin[] {
  return labels.map((label) => ({ label, value: /^GPIO (\d+)/.exec(label)![1] }));
}

function range(from: number, to: number, label: (n: number) => string = (n) => `GPIO ${n}`): string[] {
  return Array.from({ length: to - from + 1 }, (_, i) => label(from + i));
}

function plain(labels: string[], prefix = ''): BuiltinPin[] {
  return labels.map((label) => {
    const token = /^[^ ]+/.exec(label)![0];
    return { label, value: prefix && token.startsWith(prefix) ? token.slice(prefix.length) : token };
  });
}

const k_uno_digital = ['0 (RX)', '1 (TX)', '2', '3 (~)', '4', '5 (~)', '6 (~)', '7', '8', '9 (~)', '10 (~, SS)', '11 (~, MOSI)', '12 (MISO)', '13 (SCK, LED)'];
const k_uno_analog = ['A0', 'A1', 'A2', 'A3', 'A4 (SDA)', 'A5 (SCL)'];

const k_pins: Record<string, BuiltinPin[]> = {
  'esp32:esp32:esp32c5': gpio([
    'GPIO 0 (LP0/ADC1)',
    'GPIO 1 (LP1/ADC1)',
    'GPIO 2 (LP2/ADC1)',
    'GPIO 3 (LP3/ADC1)',
    'GPIO 4 (LP4/MTCK)',
    'GPIO 5 (LP5/MTDO)',
    'GPIO 6 (LP6)',
    'GPIO 7 (LP7)',
    'GPIO 8 (SDIO D0)',
    'GPIO 9 (SDIO CLK)',
    'GPIO 10 (SDIO CMD)',
    'GPIO 11 (U0TXD)',
    'GPIO 12 (U0RXD)',
    'GPIO 13 (USB D-)',
    'GPIO 14 (USB D+)',
    'GPIO 15',
    ...range(23, 28),
  ]),
  'esp32:esp32:esp32c6': gpio([
    ...range(0, 3, (n) => `GPIO ${n} (ADC1/LP${n})`),
    'GPIO 4 (ADC1/LP RX)',
    'GPIO 5 (ADC1/LP TX)',
    'GPIO 6 (ADC1/LP SDA)',
    'GPIO 7 (LP SCL)',
    'GPIO 8 (RGB LED/Boot)',
    'GPIO 9 (Boot)',
    'GPIO 10',
    'GPIO 11',
    'GPIO 12 (USB D-)',
    'GPIO 13 (USB D+)',
    'GPIO 15 (JTAG)',
    'GPIO 16 (U0 TX)',
    'GPIO 17 (U0 RX)',
    'GPIO 18 (SDIO CMD)',
    'GPIO 19 (SDIO CLK)',
    ...range(20, 23, (n) => `GPIO ${n} (SDIO D${n - 20})`),
  ]),
  'esp32:esp32:esp32c3': gpio([
    'GPIO 0',
    'GPIO 1',
    'GPIO 2 (Boot)',
    ...range(3, 7),
    'GPIO 8 (LED)',
    'GPIO 9 (Boot)',
    'GPIO 10',
    'GPIO 18 (USB -)',
    'GPIO 19 (USB +)',
    'GPIO 20 (UART RX)',
    'GPIO 21 (UART TX)',
  ]),
  'esp32:esp32:esp32s3': gpio([
    'GPIO 0 (Boot)',
    ...range(1, 18),
    'GPIO 19 (USB -)',
    'GPIO 20 (USB +)',
    'GPIO 21',
    ...range(35, 42),
    'GPIO 43 (TX0)',
    'GPIO 44 (RX0)',
    ...range(45, 47),
    'GPIO 48 (LED)',
  ]),
  'esp32:esp32:esp32s2': gpio([
    'GPIO 0 (Boot)',
    ...range(1, 16),
    'GPIO 17 (DAC1)',
    'GPIO 18 (DAC2)',
    'GPIO 19 (USB -)',
    'GPIO 20 (USB +)',
    'GPIO 21',
    ...range(33, 42),
    'GPIO 43 (TX0)',
    'GPIO 44 (RX0)',
    'GPIO 45',
  ]),
  'esp32:esp32:esp32': gpio([
    'GPIO 0 (Boot/Touch)',
    'GPIO 2 (LED/Touch)',
    'GPIO 4 (Touch/ADC2)',
    'GPIO 12 (HSPI MISO/Touch)',
    'GPIO 13 (HSPI MOSI/Touch)',
    'GPIO 14 (HSPI SCK/Touch)',
    'GPIO 15 (HSPI SS/Touch)',
    'GPIO 25 (DAC1)',
    'GPIO 26 (DAC2)',
    'GPIO 27 (Touch)',
    'GPIO 32 (Touch/ADC1)',
    'GPIO 33 (Touch/ADC1)',
    'GPIO 1 (TX0)',
    'GPIO 3 (RX0)',
    'GPIO 16 (RX2)',
    'GPIO 17 (TX2)',
    'GPIO 5 (VSPI SS)',
    'GPIO 18 (VSPI SCK)',
    'GPIO 19 (VSPI MISO)',
    'GPIO 21 (I2C SDA)',
    'GPIO 22 (I2C SCL)',
    'GPIO 23 (VSPI MOSI)',
    'GPIO 34 (Input Only)',
    'GPIO 35 (Input Only)',
    'GPIO 36 (VP, Input Only)',
    'GPIO 39 (VN, Input Only)',
  ]),
  'arduino:avr:uno': plain([...k_uno_digital, ...k_uno_analog]),
  'arduino:avr:nano': plain([...k_uno_digital.map((label) => `D${label}`), ...k_uno_analog, 'A6 (Input Only)', 'A7 (Input Only)'], 'D'),
  'arduino:avr:mega': plain([
    '0 (RX)',
    '1 (TX)',
    ...range(2, 12, (n) => `${n} (PWM)`),
    '13 (PWM, LED)',
    '14 (TX3)',
    '15 (RX3)',
    '16 (TX2)',
    '17 (RX2)',
    '18 (TX1)',
    '19 (RX1)',
    '20 (SDA)',
    '21 (SCL)',
    ...range(22, 43, String),
    ...range(44, 46, (n) => `${n} (PWM)`),
    ...range(47, 49, String),
    '50 (MISO)',
    '51 (MOSI)',
    '52 (SCK)',
    '53 (SS)',
    ...range(0, 15, (n) => `A${n}`),
  ]),
  'arduino:avr:diecimila': plain([...k_uno_digital, ...k_uno_analog]),
};

/** The built-in pins of a base FQBN (options after the board id are ignored), or an empty list. */
export function builtin_pins(fqbn: string): BuiltinPin[] {
  const base = base_of_board_text(fqbn);
  return k_pins[base] ?? [];
}
