// The reviewed core and library files whose calls the compiler observation recognises, with the
// digests of the release this application installs (Debian's Arduino AVR core 1.8.7 with its Wire,
// SPI and SoftwareSerial libraries), and what each recognised function does.

export interface AdmittedFile {
  /** Relative to the package: a source is admitted when its path ends with "/" plus this. */
  path: string;
  sha256: string;
}

export const k_admitted_files: readonly AdmittedFile[] = [
  { path: 'cores/arduino/Arduino.h', sha256: '335f45c59532cd7df39ce1435fbf1abf8d503d42ac6085a92e0f2ff75f5fffac' },
  { path: 'cores/arduino/wiring_digital.c', sha256: 'f56a12bb80e3179db3c4803a90b7c3c4ac6b14d4f23ababb121173ef0e27d26c' },
  { path: 'cores/arduino/wiring_analog.c', sha256: 'af985237cce8dcf22d1a1359bab6af274c780592feae73707c792c334ee63172' },
  { path: 'cores/arduino/HardwareSerial.h', sha256: 'f64d1a45fb14b94ca2425e73978f61bd054a886e5f838089098008d199a9bd73' },
  { path: 'cores/arduino/HardwareSerial.cpp', sha256: '641c8d9b1f266c7b97ca59bcb0915e09a897ef1fa78dd9cdb2c93ce1c2d19c1b' },
  { path: 'cores/arduino/Tone.cpp', sha256: '7c902769f0950fc26a1032258f526775d25ae61aca97de2036653459172f3d00' },
  { path: 'libraries/Wire/src/Wire.h', sha256: 'e08adefc3c3b31d9444ba8bd28d67beef1efff310cdef4d8f8aa4ad88542da92' },
  { path: 'libraries/Wire/src/Wire.cpp', sha256: 'e56c6ff92128cc1334b8e112fc463396646166e2dc8f99178b45d5201bb607c3' },
  { path: 'libraries/Wire/src/utility/twi.c', sha256: '846c0a685d1796990c8c5d06df4364fcf8d4657c2221161a613f8cafb232301d' },
  { path: 'libraries/Wire/src/utility/twi.h', sha256: 'a8551bcf840a1d17dfa435fb6f299726bf45abfe75018ddc860a7788053a0f30' },
  { path: 'libraries/SPI/src/SPI.h', sha256: '5b444eebc18adac5a69e99cfdc229cb7c8622125b67e1e0d2e2127fa2cde52b1' },
  { path: 'libraries/SPI/src/SPI.cpp', sha256: 'adae94aae5f04be3225a568a1ed932a917160c0859e51ee3850fa0da4cf4e345' },
  { path: 'libraries/SoftwareSerial/src/SoftwareSerial.h', sha256: '5897e15a3fc14307066fbad6e201f88e39417a8d40368c21b41ea14a0abf2f25' },
  { path: 'libraries/SoftwareSerial/src/SoftwareSerial.cpp', sha256: 'f49b152375ede361c7475ac9a83d9fa23bef7f3c9c58c46ca036b1aa85cd65b0' },
];

export type PrimitiveKind = 'gpio-output' | 'gpio-input' | 'pin-mode' | 'adc' | 'pwm' | 'uart' | 'spi' | 'tone' | 'interrupt-blocking' | 'i2c-transaction';

export interface PrimitiveRule {
  callee: string;
  kind: PrimitiveKind;
  definition: string;
  header: string;
  receiverArgument?: number;
  valueArgument?: number;
  /** Further admitted files the definition relies on, shown with its evidence. */
  support?: readonly string[];
}

const digital = 'cores/arduino/wiring_digital.c';
const analog = 'cores/arduino/wiring_analog.c';
const arduino_h = 'cores/arduino/Arduino.h';
const software_serial = ['libraries/SoftwareSerial/src/SoftwareSerial.cpp', 'libraries/SoftwareSerial/src/SoftwareSerial.h'] as const;

export const k_primitive_rules: readonly PrimitiveRule[] = [
  { callee: 'digitalWrite', kind: 'gpio-output', definition: digital, header: arduino_h, valueArgument: 0 },
  { callee: 'digitalRead', kind: 'gpio-input', definition: digital, header: arduino_h, valueArgument: 0 },
  { callee: 'pinMode', kind: 'pin-mode', definition: digital, header: arduino_h, valueArgument: 0 },
  { callee: 'analogRead', kind: 'adc', definition: analog, header: arduino_h, valueArgument: 0 },
  { callee: 'analogWrite', kind: 'pwm', definition: analog, header: arduino_h, valueArgument: 0 },
  { callee: 'HardwareSerial::begin', kind: 'uart', definition: 'cores/arduino/HardwareSerial.cpp', header: 'cores/arduino/HardwareSerial.h', receiverArgument: 0, valueArgument: 1 },
  { callee: 'SPIClass::begin', kind: 'spi', definition: 'libraries/SPI/src/SPI.cpp', header: 'libraries/SPI/src/SPI.h' },
  { callee: 'tone', kind: 'tone', definition: 'cores/arduino/Tone.cpp', header: arduino_h, valueArgument: 0 },
  { callee: 'SoftwareSerial::begin', kind: 'interrupt-blocking', definition: software_serial[0], header: software_serial[1], receiverArgument: 0 },
  { callee: 'SoftwareSerial::write', kind: 'interrupt-blocking', definition: software_serial[0], header: software_serial[1], receiverArgument: 0 },
];

/** The I2C transaction: begun, written to and committed on one receiver, the address its argument 1. */
export const k_i2c_transaction = {
  callee: 'TwoWire::beginTransmission',
  commit: 'TwoWire::endTransmission',
  intermediate: 'TwoWire::write',
  receiver: '&Wire',
  definition: 'libraries/Wire/src/Wire.cpp',
  header: 'libraries/Wire/src/Wire.h',
  support: ['libraries/Wire/src/utility/twi.c', 'libraries/Wire/src/utility/twi.h'],
  alias: 'i2c',
} as const;
