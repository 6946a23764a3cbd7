#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/block_packages/migration_store.hpp"
#include "app/dispatch/ipc_records.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

// The second step of a block-package migration (install the staged package, replace the project)
// and what undoes or finishes an interrupted one.
namespace zarn::app::block_packages {

using dispatch::CommitPreparedBlockLibraryMigrationInput;
using dispatch::CommitProjectPackageMigrationInput;

struct MigratedProject {
    std::string bytes;
    std::string sha256;
};

struct MigrationCommitResult {
    std::string status;  // "committed" or "identical"
    std::string package_id;
    std::string package_version;
    std::string package_content_sha256;
    bool package_activated = false;
    bool project_migrated = false;
    std::optional<std::string> project_disk_sha256;
};

json::Value migration_commit_result_value(const MigrationCommitResult& result);

// Checks that the steps the page applied belong to the plan stored in the transaction.
Result<void> load_migration_manifest(const std::optional<json::Value>& manifest,
                                     const std::vector<std::string>& step_ids);
Result<std::string> workspace_json_sha256(std::string_view text, std::string_view label);
Result<void> verify_migration_checkpoint(const std::filesystem::path& desktop_data_root,
                                         const std::filesystem::path& project_path,
                                         std::string_view checkpoint_id,
                                         std::string_view workspace_before_json);
// The migrated project document, computed in memory after proving the evidence; writes nothing.
Result<MigratedProject> migrate_project_for_package(const std::filesystem::path& desktop_data_root,
                                                    const TransactionMetadata& metadata,
                                                    const CommitProjectPackageMigrationInput& project);

// The caller holds the migration lock.
Result<MigrationCommitResult> commit_prepared_migration(
    const std::filesystem::path& migrations_root, const std::filesystem::path& data_root,
    const std::filesystem::path& desktop_data_root, const CommitPreparedBlockLibraryMigrationInput& input);

Result<void> rollback_block_package_install(const std::filesystem::path& migrations_root,
                                            const std::filesystem::path& data_root,
                                            const TransactionMetadata& metadata);
// Finishes, undoes or discards every transaction by its durable phase. The caller holds the lock.
Result<void> recover_migration_transactions(const std::filesystem::path& migrations_root,
                                            const std::filesystem::path& data_root);

}  // namespace zarn::app::block_packages
