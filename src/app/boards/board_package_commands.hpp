#pragma once

#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::boards {

// The bodies of the board package commands: listing, import from a ZIP or a repository, repository
// search and removal.
const dispatch::CommandBodies& board_package_command_bodies();

}  // namespace zarn::app::boards
