// The board side of the debug line protocol, as C++ put in front of the instrumented sketch. It shares
// Serial with the program: frames start with 0x1E and the marker, commands arrive as lines. Fixed texts
// live in program memory (F, PROGMEM) so that an Uno keeps its RAM for the program.
import { k_no_trace_index, k_runtime_prefix } from './instrument';
import { k_frame_marker } from './protocol';

export interface RuntimeOptions {
  session: string;
  baud: number;
  mode: 'breakpoint' | 'trace';
  /** Trace mode: tracked blocks, every how many later hits a sample goes out, and their least spacing. */
  trackedBlocks?: number;
  sampleEvery?: number;
  minIntervalMs?: number;
}

const k_attach_window_ms = 12_000;
const k_ready_every_ms = 250;
const k_paused_every_ms = 750;
const k_delay_step_ms = 10;

/** The switches, the command prefix and the runtime's state. */
function runtime_declarations(p: string, options: RuntimeOptions): string {
  const P = p.toUpperCase();
  const trace = options.mode === 'trace';
  const tracked = Math.max(1, options.trackedBlocks ?? 1);
  return `// Block debug runtime (generated)
#if defined(ARDUINO_ARCH_AVR)
#include <avr/wdt.h>
#define ${P}_WATCHDOG() wdt_reset()
#else
#define ${P}_WATCHDOG() do {} while (0)
#endif
#define ${P}_NONE 0
#define ${P}_ATTACH 1
#define ${P}_CONTINUE 2
#define ${P}_STEP 3
#define ${P}_STOP 4
#define ${P}_TRACE ${trace ? 1 : 0}
#define ${P}_NO_INDEX ${k_no_trace_index}U
static const char ${p}_prefix[] PROGMEM = "${k_frame_marker}|${options.session}|CMD|";
static bool ${p}_enabled = false;
static bool ${p}_stepping = false;
static bool ${p}_numbered = false;
static uint32_t ${p}_last_sequence = 0;
static char ${p}_line[64];
static uint8_t ${p}_length = 0;
static bool ${p}_overlong = false;
#if ${P}_TRACE
static uint8_t ${p}_seen[${Math.ceil(tracked / 8)}];
static uint16_t ${p}_hits = 0;
static unsigned long ${p}_sampled_at = 0;
#endif

`;
}

/** Frames to the page: the record separator, the marker, the session and the last command's sequence. */
function runtime_frames(p: string, options: RuntimeOptions): string {
  return `static void ${p}_frame(const __FlashStringHelper *kind) {
  Serial.write((uint8_t)0x1E);
  Serial.print(F("${k_frame_marker}|${options.session}|"));
  Serial.print(kind);
}

static void ${p}_end_frame() {
  Serial.print('|');
  Serial.print(${p}_last_sequence);
  Serial.print(F("\\r\\n"));
}

static void ${p}_send(const __FlashStringHelper *kind) {
  ${p}_frame(kind);
  ${p}_end_frame();
}

`;
}

/** A command line: its prefix, its name, and its sequence, which must grow. */
function runtime_command_parser(p: string): string {
  const P = p.toUpperCase();
  return `static uint8_t ${p}_command_of(char *line) {
  char *bar = strrchr(line, '|');
  bool numbered = false;
  uint32_t sequence = 0;
  if (bar != NULL && bar[1] != '\\0' && strlen(bar + 1) <= 10) {
    char *digit = bar + 1;
    uint64_t value = 0;
    while (*digit >= '0' && *digit <= '9') value = value * 10 + (uint64_t)(*digit++ - '0');
    if (*digit == '\\0' && value <= 4294967295ULL) {
      numbered = true;
      sequence = (uint32_t)value;
      *bar = '\\0';
    }
  }
  size_t prefix = strlen_P(${p}_prefix);
  if (strncmp_P(line, ${p}_prefix, prefix) != 0) return ${P}_NONE;
  const char *name = line + prefix;
  uint8_t command = ${P}_NONE;
  if (strcmp_P(name, PSTR("ATTACH")) == 0) command = ${P}_ATTACH;
  else if (strcmp_P(name, PSTR("CONTINUE")) == 0) command = ${P}_CONTINUE;
  else if (strcmp_P(name, PSTR("STEP")) == 0) command = ${P}_STEP;
  else if (strcmp_P(name, PSTR("STOP")) == 0) command = ${P}_STOP;
  if (command == ${P}_NONE) return ${P}_NONE;
  // A repeated or older command line is one the board has acted on already.
  if (numbered) {
    if (${p}_numbered && sequence <= ${p}_last_sequence) return ${P}_NONE;
    ${p}_numbered = true;
    ${p}_last_sequence = sequence;
  } else if (${p}_numbered) {
    return ${P}_NONE;
  }
  return command;
}

`;
}

/** Command lines gathered from Serial without blocking; STOP and ATTACH are served wherever the program is. */
function runtime_polling(p: string): string {
  const P = p.toUpperCase();
  return `static uint8_t ${p}_poll() {
  while (Serial.available() > 0) {
    char c = (char)Serial.read();
    if (c == '\\r') continue;
    if (c != '\\n') {
      if (${p}_length + 1U < sizeof ${p}_line) ${p}_line[${p}_length++] = c;
      else ${p}_overlong = true;
      continue;
    }
    ${p}_line[${p}_length] = '\\0';
    bool overlong = ${p}_overlong;
    ${p}_length = 0;
    ${p}_overlong = false;
    if (overlong) continue;
    uint8_t command = ${p}_command_of(${p}_line);
    if (command != ${P}_NONE) return command;
  }
  return ${P}_NONE;
}

static void ${p}_idle() {
  ${P}_WATCHDOG();
  yield();
  delay(1);
}

// STOP and ATTACH, wherever the program is; other commands are the caller's.
static uint8_t ${p}_common(uint8_t command) {
  if (command == ${P}_STOP) {
    ${p}_enabled = false;
    ${p}_stepping = false;
    ${p}_send(F("STOPPED"));
    return ${P}_NONE;
  }
  if (command == ${P}_ATTACH) {
    ${p}_send(F("ATTACHED|RUNNING"));
    return ${P}_NONE;
  }
  return command;
}

`;
}

/** The attach window at the start, the service between blocks and the delay that keeps serving. */
function runtime_attach_and_delay(p: string, options: RuntimeOptions): string {
  const P = p.toUpperCase();
  return `void ${p}_begin() {
  Serial.begin(${options.baud}UL);
  delay(40);
  unsigned long start = millis();
  unsigned long announced = start - ${k_ready_every_ms}UL;
  while (millis() - start < ${k_attach_window_ms}UL) {
    if (millis() - announced >= ${k_ready_every_ms}UL) {
      announced = millis();
      ${p}_send(F("READY"));
    }
    uint8_t command = ${p}_poll();
    if (command == ${P}_ATTACH) {
      ${p}_enabled = true;
      ${p}_send(F("ATTACHED|RUNNING"));
      break;
    }
    if (command == ${P}_STOP) {
      ${p}_send(F("STOPPED"));
      break;
    }
    ${p}_idle();
  }
  // The sketch's own Serial.begin follows; on AVR it stops the transmit interrupt, which would strand
  // queued frames and hang the next write to a full buffer.
  Serial.flush();
}

void ${p}_service() {
  if (${p}_enabled) ${p}_common(${p}_poll());
}

void ${p}_delay(unsigned long ms) {
  unsigned long start = millis();
  for (;;) {
    ${p}_service();
    unsigned long spent = millis() - start;
    if (spent >= ms) return;
    unsigned long left = ms - spent;
    delay(left < ${k_delay_step_ms}UL ? left : ${k_delay_step_ms}UL);
  }
}

`;
}

export function debug_runtime(options: RuntimeOptions): string {
  const p = k_runtime_prefix;
  const P = p.toUpperCase();
  const trace = options.mode === 'trace';
  return (
    runtime_declarations(p, options) +
    runtime_frames(p, options) +
    runtime_command_parser(p) +
    runtime_polling(p) +
    runtime_attach_and_delay(p, options) +
    `${trace ? traceSampler(p, options) : pauseRoutine(p)}
void ${p}_checkpoint(const __FlashStringHelper *token, uint8_t breakpoint, uint16_t index) {
  if (!${p}_enabled) return;
  uint8_t command = ${p}_common(${p}_poll());
  if (!${p}_enabled) return;
  if (command == ${P}_CONTINUE) ${p}_stepping = false;
  if (command == ${P}_STEP) ${p}_stepping = true;
#if ${P}_TRACE
  (void)token;
  (void)breakpoint;
  ${p}_sample(index);
#else
  (void)index;
  if (${p}_stepping || breakpoint) ${p}_pause(token);
#endif
}
`
  );
}

// Trace builds never pause: only debug builds get the pause loop.
function pauseRoutine(p: string): string {
  const P = p.toUpperCase();
  return `
static void ${p}_send_token(const __FlashStringHelper *kind, const __FlashStringHelper *token) {
  ${p}_frame(kind);
  Serial.print(token);
  ${p}_end_frame();
}

static void ${p}_pause(const __FlashStringHelper *token) {
  ${p}_send_token(F("PAUSED|"), token);
  unsigned long announced = millis();
  for (;;) {
    uint8_t command = ${p}_poll();
    if (command == ${P}_STOP) {
      ${p}_common(command);
      return;
    }
    if (command == ${P}_ATTACH) ${p}_send_token(F("ATTACHED|PAUSED|"), token);
    if (command == ${P}_CONTINUE) {
      ${p}_stepping = false;
      ${p}_send(F("RESUMED|continue"));
      return;
    }
    if (command == ${P}_STEP) {
      ${p}_stepping = true;
      ${p}_send(F("RESUMED|step"));
      return;
    }
    if (millis() - announced >= ${k_paused_every_ms}UL) {
      announced = millis();
      ${p}_send_token(F("PAUSED|"), token);
    }
    ${p}_idle();
  }
}
`;
}

function traceSampler(p: string, options: RuntimeOptions): string {
  const P = p.toUpperCase();
  return `
static void ${p}_send_sample(uint16_t index, char kind) {
  Serial.write((uint8_t)0x1E);
  Serial.print(F("${k_frame_marker}|${options.session}|TRACE|"));
  Serial.print(index);
  Serial.print('|');
  Serial.print((uint32_t)micros());
  Serial.print('|');
  Serial.print(kind);
  Serial.print(F("\\r\\n"));
}

// First hits go out at once; later ones every ${options.sampleEvery ?? 1}th hit, at most one per ${options.minIntervalMs ?? 0} ms.
static void ${p}_sample(uint16_t index) {
  if (index == ${P}_NO_INDEX) return;
  uint8_t bit = (uint8_t)(1U << (index & 7U));
  if ((${p}_seen[index >> 3] & bit) == 0) {
    ${p}_seen[index >> 3] |= bit;
    ${p}_hits = 0;
    ${p}_sampled_at = millis();
    ${p}_send_sample(index, 'F');
    return;
  }
  if (${p}_hits < ${options.sampleEvery ?? 1}U) ++${p}_hits;
  if (${p}_hits < ${options.sampleEvery ?? 1}U) return;
  if (millis() - ${p}_sampled_at < ${options.minIntervalMs ?? 0}UL) return;
  ${p}_hits = 0;
  ${p}_sampled_at = millis();
  ${p}_send_sample(index, 'S');
}
`;
}
