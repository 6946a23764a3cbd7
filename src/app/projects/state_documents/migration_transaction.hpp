#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::projects::state_documents {

inline constexpr std::uint32_t k_transaction_metadata_schema_version = 1;

// What committing a block-package migration does, as decided when it was prepared.
enum class MigrationOperation {
    new_install,
    upgrade,
    install_and_migrate,
    project_migration_only,
    package_only,
    identical,
};

// A prepared block-package migration ("transaction.json"), written once and never rewritten.
// Members with other names are skipped on reading; the array form needs all 21 elements, null
// where a member is optional. The values are the loader's checks, not the reader's.
struct TransactionMetadata {
    std::uint32_t schema_version = 0;
    std::string token;  // 32 lower-case hex digits; also the folder's name
    std::string state;  // "prepared"
    MigrationOperation operation = MigrationOperation::new_install;
    std::string scope_id;
    std::string package_id;
    std::string package_name;
    std::optional<std::string> installed_from_version;
    std::optional<std::string> installed_from_content_sha256;
    std::optional<std::string> project_from_version;
    std::optional<std::string> project_from_content_sha256;
    std::string to_version;
    std::string to_content_sha256;
    std::optional<json::Value> migration_manifest;  // the parsed plan, kept as it stands
    std::optional<std::string> migration_manifest_sha256;
    std::string project_path;
    std::string project_disk_sha256;
    bool requires_project_migration = false;
    bool had_installed_package = false;
    std::string created_at;  // RFC 3339 UTC, three fraction digits, "Z"
    std::string expires_at;  // `created_at` + 1800 s, same form

    friend bool operator==(const TransactionMetadata&, const TransactionMetadata&) = default;
};

const json::Enumeration<MigrationOperation>& json_enumeration(json::Tag<MigrationOperation>);
const json::Record<TransactionMetadata>& json_record(json::Tag<TransactionMetadata>);

// A whole "transaction.json"; only whitespace may follow the record (a byte-order mark fails).
Result<TransactionMetadata> deserialize_transaction_metadata(std::string_view text);
// The text of "transaction.json": all 21 members, two-space indentation, no final line break.
std::string serialize_transaction_metadata(const TransactionMetadata& metadata);

}  // namespace zarn::app::projects::state_documents
