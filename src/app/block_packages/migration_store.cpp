/*
 * Keeps a migration transaction on disk so that a later step, even in another process, can pick it
 * up by its token. The token names a folder below the migrations root; the metadata written there
 * is checked again in full on every load before its ids and paths are used. Progress after
 * preparation is not written back into that metadata but told by marker files, which
 * detect_migration_phase reads. The path helpers derive their results from the metadata and a root
 * alone, so separate steps arrive at the same places. Only acquire_migration_lock takes the lock;
 * the other functions leave that to their callers.
 */
#include "app/block_packages/migration_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "app/quality/identifiers/package_identifiers.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "base/time/utc_time.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::block_packages {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using projects::state_documents::deserialize_transaction_metadata;
using projects::state_documents::serialize_transaction_metadata;

namespace {

constexpr std::uint64_t k_max_transaction_bytes = 2097152;

// Accepts ASCII digits in either case, whatever the locale; tokens and digests are both checked
// with it.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string errno_text() {
    return std::error_code(errno, std::generic_category()).message();
}

// Success means the bytes were written and the sync succeeded, so callers may treat the file as
// stored once this returns.
Result<void> write_durably(const platform::fs::Fd& file, std::string_view bytes) {
    if (auto written = platform::fs::write_all(file, bytes); !written) {
        return fail(written.error().text());
    }
    if (auto synced = platform::fs::sync(file); !synced) {
        return fail(synced.error().text());
    }
    return {};
}

// The stored state has to be "prepared" even for a transaction that is already committing, because
// later phases live in marker files. The scope and package ids are checked because the path
// helpers use them as folder names.
bool contract_holds(const TransactionMetadata& metadata) {
    return metadata.state == "prepared" && quality::is_valid_package_identifier(metadata.scope_id, false) &&
           quality::is_valid_package_identifier(metadata.package_id, true) &&
           text::is_semantic_version(metadata.to_version) &&
           normalize_sha256_digest(metadata.to_content_sha256, "Prepared package hash") &&
           normalize_sha256_digest(metadata.project_disk_sha256, "Prepared project hash");
}

// A bare "blink.zarn" has an empty parent, which becomes "." so that the joined paths stay
// relative to the working directory.
fs::path project_folder(const TransactionMetadata& metadata) {
    const fs::path folder = fs::path(metadata.project_path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

std::string system_text(const std::error_code& error) {
    return error.message();
}

std::string utc_millis_from_now(int offset_seconds) {
    return time::format_utc_rfc3339_millis(disk::wall_now() +
                                           std::chrono::seconds(offset_seconds));
}

Result<std::string> new_migration_token() {
    return uuid::to_simple_text(ZARN_TRY(uuid::random_uuid_v4()));
}

// The token becomes a folder name, so exactly 32 hex digits are allowed, which rules out
// separators and dots. Upper-case digits pass here although new tokens are lower-case.
Result<void> validate_migration_token(std::string_view token) {
    if (token.size() != 32 || !std::ranges::all_of(token, is_hex_digit)) {
        return fail("Invalid block package migration token");
    }
    return {};
}

Result<TransactionMetadata> load_migration_transaction_metadata(const fs::path& migrations_root,
                                                                std::string_view token) {
    // Has to come before the token is joined to a path below.
    ZARN_TRY(validate_migration_token(token));
    const std::string bytes =
        ZARN_TRY(read_labeled_file_bounded(migrations_root / token / k_transaction_file,
                                           k_max_transaction_bytes, "migration transaction metadata"));
    auto metadata = deserialize_transaction_metadata(bytes);
    if (!metadata) {
        return fail("Migration transaction metadata is damaged: " + metadata.error().message);
    }
    // The comparison is exact, case included, so metadata copied into another transaction's folder
    // is refused.
    if (metadata->schema_version != 1 || metadata->token != token) {
        return fail("Migration transaction metadata identity is invalid");
    }
    if (!contract_holds(*metadata)) {
        return fail("Migration transaction metadata contract is invalid");
    }
    const fs::path project(metadata->project_path);
    if (!project.is_absolute() || !has_project_extension(project)) {
        return fail("Migration transaction project path is invalid");
    }
    return std::move(*metadata);
}

Result<void> write_transaction_metadata(const fs::path& transaction_folder,
                                        const TransactionMetadata& metadata) {
    const fs::path path = transaction_folder / k_transaction_file;
    // Replaces an earlier version of the metadata in place; O_NOFOLLOW makes the open fail if the
    // name is a symbolic link.
    platform::fs::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file.valid()) {
        return fail(errno_text());
    }
    return write_durably(file, serialize_transaction_metadata(metadata));
}

// The body runs before m_file is destroyed, so the name disappears first and the flock ends
// afterwards. A guard without a valid file deletes nothing, which matters because
// acquire_migration_lock moves its guard into the result.
MigrationLockGuard::~MigrationLockGuard() {
    if (m_file.valid()) {
        // Deleted while still held, so no other process can lock this file's inode as a live one.
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
}

Result<MigrationLockGuard> acquire_migration_lock(const fs::path& migrations_root) {
    std::error_code error;
    fs::create_directories(migrations_root, error);
    if (error) {
        return fail(system_text(error));
    }
    const fs::path path = migrations_root / k_lock_file;
    // A holder deletes the file before it lets go; a lock won on a deleted file is tried again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Without O_EXCL a file left by a dead holder is simply reopened: the flock decides who
        // owns the lock, not the file's existence.
        platform::fs::Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!file.valid()) {
            return fail(errno_text());
        }
        // LOCK_NB makes a busy lock an immediate error instead of a wait.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                return fail("Another block package migration transaction is active");
            }
            return fail(errno_text());
        }
        // Compares the locked file with the one the path names now. If a holder deletes inode 1
        // after we opened it, we can win the flock on inode 1 while the path is gone or names
        // inode 2; another process could then lock inode 2 as well.
        struct stat held {};
        struct stat named {};
        if (disk::look(file.get(), held) != 0 || disk::look_following(path.c_str(), named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            continue;
        }
        const std::string stamp = time::format_utc_rfc3339_offset(disk::wall_now()) + "\n";
        const bool truncated = ::ftruncate(file.get(), 0) == 0;
        // The text is taken at once, since later calls may overwrite errno.
        const std::string truncate_error = truncated ? std::string() : errno_text();
        const auto written = truncated ? write_durably(file, stamp) : Result<void>();
        // Built before the errors are returned, so that a failed stamp also deletes the lock file
        // on the way out.
        MigrationLockGuard guard(path, std::move(file));
        if (!truncated) {
            return fail(truncate_error);
        }
        ZARN_TRY(written);
        return guard;
    }
    return fail("Another block package migration transaction is active");
}

// The order matters: with both markers present the commit counts as finished.
std::string detect_migration_phase(const fs::path& migrations_root, const TransactionMetadata& metadata) {
    const fs::path folder = migrations_root / metadata.token;
    if (disk::exists(folder / "state-committed")) {
        return "committed";
    }
    if (disk::exists(folder / "state-committing")) {
        return "committing";
    }
    return metadata.state;
}

Result<std::string> read_labeled_file_bounded(const fs::path& path, std::uint64_t limit,
                                              std::string_view label) {
    // As std::filesystem::file_size words it: what the look's errno says, or why it has no size.
    struct stat status {};
    // Links are followed, and the kind is checked before anything is opened, so a directory or a
    // pipe is refused here and never read.
    const int code = disk::look_following(path.c_str(), status) != 0 ? errno
                     : S_ISDIR(status.st_mode)                      ? EISDIR
                     : !S_ISREG(status.st_mode)                     ? ENOTSUP
                                                                    : 0;
    if (code != 0) {
        return fail("Cannot inspect {}: {}", label, system_text(std::error_code(code, std::generic_category())));
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // A file of exactly `limit` bytes is accepted. The read below is bounded again because the
    // file may grow after this look.
    if (size > limit) {
        return fail("{} exceeds its {} byte limit", label, limit);
    }
    auto bytes = platform::fs::read_file_following_links_bounded(path, limit);
    if (!bytes) {
        return fail("Cannot read {}: {}", label, bytes.error().message);
    }
    return std::move(*bytes);
}

// Returns 64 lower-case digits so that digests can be compared as plain strings.
Result<std::string> normalize_sha256_digest(std::string_view value, std::string_view label) {
    std::string_view digest = text::trim_white_space(value);
    if (digest.starts_with("sha256:")) {
        // "sha256:" and 64 digits make 71 characters. Any other length yields an empty view, which
        // the size check below refuses.
        digest = digest.size() == 71 ? digest.substr(7) : std::string_view{};
    }
    if (digest.size() != 64 || !std::ranges::all_of(digest, is_hex_digit)) {
        return fail("{} must be a SHA-256 digest", label);
    }
    return text::to_ascii_lowercase(digest);
}

Result<json::Object> parse_project_document(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    auto parsed = json::parse(bytes);
    if (!parsed) {
        return fail("Project is not valid JSON: " + parsed.error().message);
    }
    if (parsed->kind() != json::Kind::object) {
        return fail("Project JSON root must be an object");
    }
    return std::move(parsed->as_object());
}

bool has_project_extension(const fs::path& path) {
    const std::string extension = text::to_ascii_lowercase(path.extension().string());
    return extension == ".zarn" || extension == ".dovrel";
}

// Resolves links first, so the checks below see the real file: a link "a.zarn" to "b.json" is
// refused. The result is absolute, as loading the metadata later requires.
Result<fs::path> validate_migration_project_path(std::string_view path) {
    const std::string_view trimmed = text::trim_white_space(path);
    if (trimmed.empty()) {
        return fail("Project path is required for block package migration");
    }
    std::error_code error;
    const fs::path canonical = fs::canonical(fs::path(trimmed), error);
    if (error) {
        return fail("Project path is unavailable: " + system_text(error));
    }
    // Tested before the extension, so that a folder project gets this explanation and not the one
    // about file types.
    if (!disk::is_file(canonical)) {
        return fail(
            "Declarative package migration v1 supports only single-file .dovrel/.zarn projects; legacy "
            "folder "
            "and XML projects remain unchanged");
    }
    if (!has_project_extension(canonical)) {
        return fail("Declarative package migration requires a .dovrel or .zarn project");
    }
    return canonical;
}

// Lies beside the project and carries the token, so different transactions do not share it.
fs::path project_migration_temp_path(const TransactionMetadata& metadata) {
    return project_folder(metadata) / (".zarn-migration-" + metadata.token + ".project-tmp");
}

fs::path project_migration_backup_path(const TransactionMetadata& metadata) {
    return project_folder(metadata) / (".zarn-migration-" + metadata.token + ".project-backup");
}

fs::path installed_package_dir(const fs::path& data_root, const TransactionMetadata& metadata) {
    return data_root / "libraries" / metadata.scope_id / metadata.package_id;
}

fs::path installed_package_backup_path(const fs::path& data_root, const TransactionMetadata& metadata) {
    return data_root / "libraries" / metadata.scope_id /
           (".zarn-migration-backup-" + metadata.package_id + "-" + metadata.token);
}

fs::path staged_package_dir(const fs::path& scope_folder, std::string_view token) {
    return scope_folder / (".zarn-migration-staged-" + std::string(token));
}

fs::path staged_package_dir(const fs::path& data_root, const TransactionMetadata& metadata) {
    return staged_package_dir(data_root / "libraries" / metadata.scope_id, metadata.token);
}

void discard_transaction(const fs::path& migrations_root, const fs::path& data_root,
                         const TransactionMetadata& metadata) {
    // Best effort: a failure in one removal does not stop the other. The metadata goes last, since
    // it names the scope in which the staged package is found.
    std::error_code ignored;
    fs::remove_all(staged_package_dir(data_root, metadata), ignored);
    fs::remove_all(migrations_root / metadata.token, ignored);
}

Result<void> write_new_file_durably(const fs::path& path, std::string_view bytes) {
    // O_EXCL fails if the name exists already, even as a dangling link, so nothing is overwritten.
    platform::fs::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.valid()) {
        return fail(errno_text());
    }
    return write_durably(file, bytes);
}

Result<void> write_migration_marker(const fs::path& migrations_root, std::string_view token,
                                    std::string_view phase) {
    const std::string stamp = time::format_utc_rfc3339_offset(disk::wall_now()) + "\n";
    // The phase "committing" gives "state-committing", the name detect_migration_phase looks for.
    // Writing the same marker twice fails because the file is created exclusively.
    return write_new_file_durably(migrations_root / token / ("state-" + std::string(phase)), stamp);
}

}  // namespace zarn::app::block_packages
