#pragma once

#include <string_view>

namespace zarn::engine::fqbn {

// The board platforms the build engine treats apart, known by the "package:architecture:" an FQBN
// begins with, exactly as written.

// "arduino:avr:..."
bool is_avr_fqbn(std::string_view fqbn);
// "arduino:samd:..."
bool is_samd_fqbn(std::string_view fqbn);
// "esp32:esp32:..."
bool is_esp32_fqbn(std::string_view fqbn);

// Whether a core package id ("package:architecture") belongs to Arduino's own package.
bool is_arduino_package(std::string_view package);

}  // namespace zarn::engine::fqbn
