// Stand-ins for the Arduino libraries that generated sketches include but
// Debian's AVR core does not ship. They follow the libraries' public
// interfaces so the generated calls are type-checked by the real compiler;
// they are test fixtures, not the libraries themselves.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const servoHeader = `#ifndef Servo_h
#define Servo_h

#include <Arduino.h>

#define MIN_PULSE_WIDTH 544
#define MAX_PULSE_WIDTH 2400
#define DEFAULT_PULSE_WIDTH 1500

class Servo {
 public:
  Servo();
  uint8_t attach(int pin);
  uint8_t attach(int pin, int min, int max);
  void detach();
  void write(int value);
  void writeMicroseconds(int value);
  int read();
  int readMicroseconds();
  bool attached();

 private:
  int8_t m_pin;
  int m_min;
  int m_max;
  int m_pulse;
};

#endif
`;

const servoSource = `#include "Servo.h"

Servo::Servo() : m_pin(-1), m_min(MIN_PULSE_WIDTH), m_max(MAX_PULSE_WIDTH), m_pulse(DEFAULT_PULSE_WIDTH) {}

uint8_t Servo::attach(int pin) { return attach(pin, MIN_PULSE_WIDTH, MAX_PULSE_WIDTH); }

uint8_t Servo::attach(int pin, int min, int max) {
  m_pin = (int8_t)pin;
  m_min = min;
  m_max = max;
  pinMode(pin, OUTPUT);
  return 0;
}

void Servo::detach() { m_pin = -1; }

void Servo::write(int value) {
  if (value < MIN_PULSE_WIDTH) {
    value = constrain(value, 0, 180);
    value = map(value, 0, 180, m_min, m_max);
  }
  writeMicroseconds(value);
}

void Servo::writeMicroseconds(int value) { m_pulse = constrain(value, m_min, m_max); }

int Servo::read() { return map(m_pulse, m_min, m_max, 0, 180); }

int Servo::readMicroseconds() { return m_pulse; }

bool Servo::attached() { return m_pin >= 0; }
`;

const msTimer2Header = `#ifndef MsTimer2_h
#define MsTimer2_h

namespace MsTimer2 {
void set(unsigned long ms, void (*f)());
void start();
void stop();
void _overflow();
}  // namespace MsTimer2

#endif
`;

const msTimer2Source = `#include <Arduino.h>
#include "MsTimer2.h"

namespace {
unsigned long g_interval = 1;
unsigned long g_count = 0;
void (*g_callback)() = 0;
volatile bool g_busy = false;
}  // namespace

// Timer 2 in CTC mode at 1 kHz (16 MHz / 64 / 250).
void MsTimer2::set(unsigned long ms, void (*f)()) {
  g_interval = ms == 0 ? 1 : ms;
  g_callback = f;
}

void MsTimer2::start() {
  g_count = 0;
  TIMSK2 &= ~(1 << OCIE2A);
  TCCR2A = (1 << WGM21);
  TCCR2B = (1 << CS22);
  OCR2A = 249;
  TCNT2 = 0;
  TIMSK2 |= (1 << OCIE2A);
}

void MsTimer2::stop() { TIMSK2 &= ~(1 << OCIE2A); }

void MsTimer2::_overflow() {
  if (++g_count < g_interval || g_busy) return;
  g_count = 0;
  g_busy = true;
  if (g_callback) g_callback();
  g_busy = false;
}

ISR(TIMER2_COMPA_vect) { MsTimer2::_overflow(); }
`;

function writeLibrary(root: string, name: string, files: Record<string, string>): void {
  const dir = join(root, name);
  mkdirSync(join(dir, 'src'), { recursive: true });
  writeFileSync(
    join(dir, 'library.properties'),
    `name=${name}\nversion=1.0.0\nauthor=test fixture\nmaintainer=test fixture\nsentence=Test stand-in\nparagraph=\ncategory=Other\nurl=\narchitectures=avr\n`,
  );
  for (const [file, text] of Object.entries(files)) writeFileSync(join(dir, 'src', file), text);
}

/** Writes the stand-in libraries below `root` (an Arduino libraries folder). */
export function writeFixtureLibraries(root: string): void {
  writeLibrary(root, 'Servo', { 'Servo.h': servoHeader, 'Servo.cpp': servoSource });
  writeLibrary(root, 'MsTimer2', { 'MsTimer2.h': msTimer2Header, 'MsTimer2.cpp': msTimer2Source });
}
