#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/projects/state_documents/migration_transaction.hpp"
#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace zarn::app::records {

using projects::state_documents::MigrationOperation;
using projects::state_documents::TransactionMetadata;

// What enters and leaves a block-package migration transaction; the transaction record itself is
// `TransactionMetadata`.

// The argument "input" of prepare_block_library_migration, read from the parsed argument.
struct PrepareBlockLibraryMigrationInput {
    std::string path;  // a ZIP file or a `library.json`
    std::string board;
    std::optional<std::string> board_package_id;
    std::string project_path;

    friend bool operator==(const PrepareBlockLibraryMigrationInput&,
                           const PrepareBlockLibraryMigrationInput&) = default;
};

// The result of prepare_block_library_migration: the transaction as the UI previews it.
struct MigrationPreview {
    std::uint32_t schema_version = 0;
    std::string token;
    MigrationOperation operation = MigrationOperation::new_install;
    std::string package_id;
    std::string package_name;
    std::optional<std::string> installed_from_version;
    std::optional<std::string> installed_from_content_sha256;
    std::optional<std::string> project_from_version;
    std::optional<std::string> project_from_content_sha256;
    std::string to_version;
    std::string to_content_sha256;
    std::optional<json::Value> migration_manifest;
    std::optional<std::string> migration_manifest_sha256;
    std::string project_path;
    std::string project_disk_sha256;
    bool requires_project_migration = false;
    std::string expires_at;

    friend bool operator==(const MigrationPreview&, const MigrationPreview&) = default;
};

// The preview of a prepared transaction.
MigrationPreview migration_preview_of(const TransactionMetadata& transaction);

const json::Record<PrepareBlockLibraryMigrationInput>& json_record(
    json::Tag<PrepareBlockLibraryMigrationInput>);
const json::Record<MigrationPreview>& json_record(json::Tag<MigrationPreview>);

}  // namespace zarn::app::records
