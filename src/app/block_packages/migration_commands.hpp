#pragma once

#include "app/dispatch/command_bodies.hpp"
#include "app/dispatch/command_context.hpp"
#include "base/error/error.hpp"

namespace zarn::app::block_packages {

// prepare_block_library_migration, commit_prepared_block_library_migration and
// cancel_prepared_block_library_migration.
const dispatch::CommandBodies& migration_command_bodies();

// Finishes or undoes the transactions an earlier run left, holding the migration lock.
Result<void> recover_block_package_migrations_at_startup(const dispatch::ApplicationPaths& paths);

// The start-up step: runs the recovery once and logs its failure; start-up goes on either way.
void run_startup_migration_recovery(const dispatch::ApplicationPaths& paths);

}  // namespace zarn::app::block_packages
