#pragma once

#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::projects::state_stores {

// The checkpoint commands and the discarding of a project's recovery drafts. They keep no state:
// the files below the desktop data root are the stores.
const dispatch::CommandBodies& state_store_command_bodies();

}  // namespace zarn::app::projects::state_stores
