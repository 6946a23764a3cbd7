/*
 * Tells whether a board belongs to a platform by comparing lower-cased tokens in full, so
 * "ESP32:Esp32" matches but "esp32:esp32s3" does not.
 */
#include "engine/fqbn/target_platform.hpp"

#include "base/text/utf8.hpp"

namespace zarn::engine::fqbn {

bool is_esp32_ignoring_case(const BoardTarget& board) {
    return text::to_ascii_lowercase(board.package()) == "esp32" &&
           text::to_ascii_lowercase(board.architecture()) == "esp32";
}

bool is_avr_architecture_ignoring_case(const BoardTarget& board) {
    return text::to_ascii_lowercase(board.architecture()) == "avr";
}

}  // namespace zarn::engine::fqbn
