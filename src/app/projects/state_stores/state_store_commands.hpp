#pragma once

#include <mutex>

#include "app/dispatch/command_bodies.hpp"
#include "app/projects/roots/opened_projects.hpp"

namespace zarn::app::projects::state_stores {

// Serialises the writers of each store, so that a creation and its retention pass never meet another
// creation's: two passes would otherwise race to remove the same old file.
struct StateStoreWrites {
    std::mutex checkpoints;
    std::mutex drafts;
};

// The recovery draft and checkpoint commands. They keep no state between calls: the files below the
// desktop data root are the stores. They take a project in the project folders or one in `opened`;
// both arguments must outlive the table.
dispatch::CommandBodies state_store_command_bodies(StateStoreWrites& writes, const OpenedProjects& opened);

}  // namespace zarn::app::projects::state_stores
