#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/projects/state_documents/migration_transaction.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "platform/fs/fd.hpp"

// What the steps of a block-package migration transaction share: the folder layout below the
// migrations root, the token, the lock, the stored transaction and the file helpers.
namespace zarn::app::block_packages {

using projects::state_documents::MigrationOperation;
using projects::state_documents::TransactionMetadata;

inline constexpr std::string_view k_migrations_folder = "block-package-migrations-v1";
inline constexpr std::string_view k_lock_file = ".transaction.lock";
inline constexpr std::string_view k_transaction_file = "transaction.json";
inline constexpr std::string_view k_staged_package_folder = "package";
inline constexpr std::string_view k_extracted_folder = "extracted";
inline constexpr std::uint64_t k_max_project_bytes = 32ull << 20;
inline constexpr int k_preview_lifetime_seconds = 1800;

// A fresh token: the 32 lower-case digits of a random version-4 UUID.
Result<std::string> new_migration_token();
Result<void> validate_migration_token(std::string_view token);

Result<TransactionMetadata> load_migration_transaction_metadata(const std::filesystem::path& migrations_root,
                                                                std::string_view token);
Result<void> write_transaction_metadata(const std::filesystem::path& transaction_folder,
                                        const TransactionMetadata& metadata);

// The exclusive right to work on the migrations root. The lock file is created and held with an
// exclusive flock for the guard's life, so a holder that died frees it at once; releasing deletes it.
class MigrationLockGuard {
public:
    MigrationLockGuard(std::filesystem::path path, platform::fs::Fd file)
        : m_path(std::move(path)), m_file(std::move(file)) {}
    MigrationLockGuard(MigrationLockGuard&&) = default;
    MigrationLockGuard& operator=(MigrationLockGuard&&) = delete;
    MigrationLockGuard(const MigrationLockGuard&) = delete;
    ~MigrationLockGuard();

private:
    std::filesystem::path m_path;
    platform::fs::Fd m_file;
};

Result<MigrationLockGuard> acquire_migration_lock(const std::filesystem::path& migrations_root);

// "committed", "committing" or the stored state.
std::string detect_migration_phase(const std::filesystem::path& migrations_root,
                                   const TransactionMetadata& metadata);

Result<std::string> read_labeled_file_bounded(const std::filesystem::path& path, std::uint64_t limit,
                                              std::string_view label);
Result<std::string> normalize_sha256_digest(std::string_view value, std::string_view label);
// The project's root object; one leading byte-order mark is skipped.
Result<json::Object> parse_project_document(std::string_view bytes);
Result<std::filesystem::path> validate_migration_project_path(std::string_view path);
bool has_project_extension(const std::filesystem::path& path);

std::filesystem::path project_migration_temp_path(const TransactionMetadata& metadata);
std::filesystem::path project_migration_backup_path(const TransactionMetadata& metadata);
std::filesystem::path installed_package_dir(const std::filesystem::path& data_root,
                                            const TransactionMetadata& metadata);
std::filesystem::path installed_package_backup_path(const std::filesystem::path& data_root,
                                                    const TransactionMetadata& metadata);
// The staged package waits in the scope's library folder, on the file system it is activated on, so
// that activation is a rename and never a copy across file systems.
std::filesystem::path staged_package_dir(const std::filesystem::path& scope_folder, std::string_view token);
std::filesystem::path staged_package_dir(const std::filesystem::path& data_root,
                                         const TransactionMetadata& metadata);
// Deletes a transaction that will not be committed: its staged package and its folder.
void discard_transaction(const std::filesystem::path& migrations_root, const std::filesystem::path& data_root,
                         const TransactionMetadata& metadata);

// Creates the file exclusively, writes all bytes and flushes them to disk.
Result<void> write_new_file_durably(const std::filesystem::path& path, std::string_view bytes);
// "state-" + phase in the transaction folder, holding the UTC time and a line break.
Result<void> write_migration_marker(const std::filesystem::path& migrations_root, std::string_view token,
                                    std::string_view phase);

std::string system_text(const std::error_code& error);
// RFC 3339 UTC with milliseconds and "Z", `offset_seconds` from now.
std::string utc_millis_from_now(int offset_seconds = 0);

}  // namespace zarn::app::block_packages
