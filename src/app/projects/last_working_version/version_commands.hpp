#pragma once

#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::projects::last_working_version {

// Reading and deleting a project's last working version. They keep no state: the store below the
// desktop data root is the truth.
dispatch::CommandBodies last_working_version_command_bodies();

}  // namespace zarn::app::projects::last_working_version
