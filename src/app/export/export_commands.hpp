#pragma once

#include <mutex>

#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::exports {

// The export and inspection commands. They run on the blocking pool, so the window keeps answering,
// and take `exports` for their whole run, so two exports never overlap.
dispatch::CommandBodies export_command_bodies(std::mutex& exports);

}  // namespace zarn::app::exports
