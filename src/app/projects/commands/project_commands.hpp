#pragma once

#include "app/dispatch/command_bodies.hpp"
#include "app/projects/sources/project_sources.hpp"

namespace zarn::app::projects {

// The project roots, list and creation commands, and the source file commands over `source_lock`,
// which must outlive the table.
dispatch::CommandBodies project_command_bodies(ProjectSourceLock& source_lock);

}  // namespace zarn::app::projects
