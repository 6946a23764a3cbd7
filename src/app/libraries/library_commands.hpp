#pragma once

#include "app/dispatch/command_bodies.hpp"
#include "arduino_client/library_commands/library_tasks.hpp"
#include "base/error/error.hpp"

namespace zarn::app::libraries {

// The bodies of the Arduino library commands that run the CLI: list, search, install by name,
// uninstall and the library index update.
const dispatch::CommandBodies& command_bodies();

// The toolchain root's managed Arduino CLI with its configuration, its processes registered for shutdown.
Result<arduino_client::library_commands::LibraryCli> library_cli(dispatch::CommandContext& context);

// Forgets the CLI's last library list of the process: after an install or removal the next list asks the
// CLI again.
void forget_library_list();

}  // namespace zarn::app::libraries
