#pragma once

#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::boards {

// The board commands: "arduino_board_list", "get_board_details" and "get_installed_core_pin_aliases".
const dispatch::CommandBodies& command_bodies();

}  // namespace zarn::app::boards
