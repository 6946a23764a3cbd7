#pragma once

#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::cores {

// The bodies of the core installation commands: "install_core" and "cancel_core_install".
const dispatch::CommandBodies& command_bodies();

}  // namespace zarn::app::cores
