/*
 * Tells platforms apart by case-sensitive prefix; the closing colon ends the last token, so
 * "arduino:avrx:uno" does not pass as AVR.
 */
#include "engine/fqbn/board_platform.hpp"

namespace zarn::engine::fqbn {

bool is_avr_fqbn(std::string_view fqbn) {
    return fqbn.starts_with("arduino:avr:");
}

bool is_samd_fqbn(std::string_view fqbn) {
    return fqbn.starts_with("arduino:samd:");
}

bool is_esp32_fqbn(std::string_view fqbn) {
    return fqbn.starts_with("esp32:esp32:");
}

bool is_arduino_package(std::string_view package) {
    return package.starts_with("arduino:");
}

}  // namespace zarn::engine::fqbn
