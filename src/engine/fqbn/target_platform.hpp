#pragma once

#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::fqbn {

// "esp32:esp32:..." whatever the letter case of its package and architecture, as the upload and device
// checks have always read a board the user typed.
bool is_esp32_ignoring_case(const BoardTarget& board);

// An architecture "avr" in any letter case, whatever the package.
bool is_avr_architecture_ignoring_case(const BoardTarget& board);

}  // namespace zarn::engine::fqbn
