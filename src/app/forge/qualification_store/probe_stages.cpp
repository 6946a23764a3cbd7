/*
 * Holds three Arduino sketches as text and arranges them into four stages, each with the SHA-256
 * of its source. The first and last stages share a sketch, so the sequence ends on the text it
 * began with. report_stages_passed matches stage names by position, which makes the order part of
 * the contract.
 */
#include "app/forge/qualification_store/probe_stages.hpp"

#include "base/hash/sha256.hpp"

namespace zarn::app::forge {
namespace {

// The digest covers the exact text, so even a change of white space here gives both stages that
// use this sketch a new hash.
constexpr std::string_view k_simple = R"(void setup() {
  pinMode(LED_BUILTIN, OUTPUT);
}

void loop() {
  digitalWrite(LED_BUILTIN, HIGH);
  delay(500);
  digitalWrite(LED_BUILTIN, LOW);
  delay(500);
}
)";

constexpr std::string_view k_complex = R"(const int k_pins[] = {2, 3, 4, 5, 6, 7};
unsigned long counts[6];

int read_level(int index) {
  return digitalRead(k_pins[index]) == HIGH ? 1 : 0;
}

void report(unsigned long now) {
  Serial.print(now);
  for (int index = 0; index < 6; ++index) {
    Serial.print(' ');
    Serial.print(counts[index]);
  }
  Serial.println();
}

void setup() {
  Serial.begin(9600);
  for (int index = 0; index < 6; ++index) {
    pinMode(k_pins[index], INPUT_PULLUP);
  }
  pinMode(LED_BUILTIN, OUTPUT);
}

void loop() {
  for (int index = 0; index < 6; ++index) {
    counts[index] += read_level(index);
  }
  const unsigned long now = millis();
  if (now % 1000 == 0) {
    report(now);
  }
  digitalWrite(LED_BUILTIN, (now / 250) % 2 ? HIGH : LOW);
}
)";

constexpr std::string_view k_medium = R"(int brightness = 0;
int step = 5;

void setup() {
  Serial.begin(9600);
  pinMode(9, OUTPUT);
}

void loop() {
  analogWrite(9, brightness);
  brightness += step;
  if (brightness <= 0 || brightness >= 255) {
    step = -step;
    Serial.println(brightness);
  }
  delay(30);
}
)";

}  // namespace

// The table is built on the first call and then shared. Its views point at string literals, which
// live as long as the program, and hashing the same constants keeps source and digest in step.
const std::array<ProbeStage, 4>& probe_stages() {
    static const std::array<ProbeStage, 4> stages{
        ProbeStage{"simple", k_simple, hash::sha256_hex(k_simple)},
        ProbeStage{"complex", k_complex, hash::sha256_hex(k_complex)},
        ProbeStage{"medium", k_medium, hash::sha256_hex(k_medium)},
        ProbeStage{"simple-return", k_simple, hash::sha256_hex(k_simple)},
    };
    return stages;
}

}  // namespace zarn::app::forge
