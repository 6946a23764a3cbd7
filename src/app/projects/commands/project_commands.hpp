#pragma once

#include "app/ai/ai_store.hpp"
#include "app/dispatch/command_bodies.hpp"
#include "app/projects/roots/opened_projects.hpp"
#include "app/projects/sources/project_sources.hpp"

namespace zarn::app::projects {

// The project roots, list and creation commands, and the source file commands over `source_lock`,
// which must outlive the table. Each project loaded or saved as goes into `opened`, which must outlive
// the table too. A rename refiles the project's AI chats under `ai_store_lock`, which outlives the table.
dispatch::CommandBodies project_command_bodies(ProjectSourceLock& source_lock, OpenedProjects& opened,
                                               ai::AiStoreLock& ai_store_lock);

}  // namespace zarn::app::projects
