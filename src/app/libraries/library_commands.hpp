#pragma once

#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::libraries {

// The bodies of the Arduino library commands that run the CLI: list, search, install by name,
// uninstall and the library index update.
const dispatch::CommandBodies& command_bodies();

}  // namespace zarn::app::libraries
