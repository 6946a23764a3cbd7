#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app/block_packages/migration_store.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

// The first step of a block-package migration: stage the chosen package in a new transaction and
// record what committing it would do. Only the transaction's own folders are written.
namespace zarn::app::block_packages {

struct InstalledLibraryIdentity {
    std::string id;
    std::string name;
    std::string version;
    std::string content_sha256;
};

// The identity of a gated library folder whose quality report still certifies its content.
Result<InstalledLibraryIdentity> check_installed_library_quality(const std::filesystem::path& folder);

// The staged package's "zarn-migrations.json", its outer shape checked, and the SHA-256 of its bytes.
Result<std::pair<json::Object, std::string>> read_migration_plan(const std::filesystem::path& staging_folder,
                                                                 std::string_view package_id);

// Prepares a transaction below `migrations_root` for installing `package_path` (a ZIP or a
// "library.json") into `scope_folder` (named `scope_id`) while keeping `project_path` consistent.
// A failure leaves no transaction behind. The caller holds the migration lock.
Result<TransactionMetadata> prepare_block_package_migration(const std::filesystem::path& migrations_root,
                                                            const std::filesystem::path& scope_folder,
                                                            std::string_view scope_id,
                                                            std::string_view package_path,
                                                            std::string_view project_path);

}  // namespace zarn::app::block_packages
