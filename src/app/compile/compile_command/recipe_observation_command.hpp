#pragma once

#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::compile {

// "observe_forge_recipe_capability": for a caller holding this process's qualification token, judges a
// finished Fast-profile probe build's recipes, compile database and artifacts. Reads only.
dispatch::CommandOutcome observe_forge_recipe_capability(const dispatch::BodyInput& input);

}  // namespace zarn::app::compile
