#pragma once

#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::boards {

// The board commands: "arduino_board_list", "arduino_board_listall", "get_board_details",
// "get_installed_core_pin_aliases", "get_board_passport" and "get_board_success_history".
const dispatch::CommandBodies& command_bodies();

}  // namespace zarn::app::boards
