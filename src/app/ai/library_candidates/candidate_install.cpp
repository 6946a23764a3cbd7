/*
 * Exports a staged package as a ZIP and undoes installs that have a pending record. The record
 * names the installed folder by scope and id and carries the digest of its content. A rollback
 * reads and validates the record, compares that digest with the folder, moves the folder to
 * recovery and deletes the record last. Start-up recovery clears the drafts and runs the same
 * rollback on each record in the pending folder.
 */
#include "app/ai/library_candidates/candidate_install.hpp"

#include <regex>

#include "app/quality/content/package_content.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/archive/zip_memory.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::ai::library_candidates {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

// Bounds how much of a record file, 65,536 bytes, is read before parsing.
constexpr std::size_t k_max_record_bytes = 64 * 1024;

}  // namespace

Result<void> write_candidate_package_zip(const fs::path& package, const fs::path& archive) {
    // The limits come first because file contents are read into memory and handed to the builder.
    ZARN_TRY(quality::check_local_package_limits(package, quality::k_ai_candidate_limits));
    platform::archive::ZipBuilder zip = ZARN_TRY(platform::archive::ZipBuilder::create(
        platform::archive::dos_stamp_utc(disk::wall_now()), 0644));
    const std::string root = package.native();
    for (const platform::fs::EntryIdentity& entry :
         platform::fs::walk_tree(package, {.links = platform::fs::WalkLinks::record})) {
        // An entry that cannot be listed ends the export, since skipping it would give an archive
        // that silently lacks files.
        if (entry.unlisted) {
            return fail("cannot list {}: {}", entry.path, entry.error.text());
        }
        // The name is relative to the package, so the prefix test applies at its top level:
        // ".zarn-quality-report.json" is left out, while "src/.zarn-x" would be kept.
        const std::string name(entry.relative_to(root));
        if (entry.kind != platform::fs::WalkKind::file || name.starts_with(".zarn-")) {
            continue;
        }
        ZARN_TRY(zip.add(name, ZARN_TRY(platform::fs::read_regular_file_bounded(
                                   entry.path, quality::k_ai_candidate_limits.max_file_bytes))));
    }
    // Nothing is written at `archive` until the whole ZIP is finished, so a failure above leaves
    // an existing file there untouched.
    return platform::fs::write_file_atomically(archive, ZARN_TRY(zip.finish()));
}

Result<void> write_pending_record(const fs::path& path, const PendingRecord& record) {
    json::Object object;
    // The order of these calls is the key order in the file.
    object.set("id", record.id);
    object.set("scope", record.scope);
    object.set("content", record.content);
    return platform::fs::write_file_atomically(
        path, json::write(json::Value{std::move(object)}, json::Layout::compact));
}

Result<PendingRecord> parse_pending_record(std::string_view text) {
    const json::Value document = ZARN_TRY(json::parse(text));
    // The pointers refer into `document`, so the texts are copied into the result before it goes
    // out of scope.
    const std::string* id = json::find_string(document, "id");
    const std::string* scope = json::find_string(document, "scope");
    const std::string* content = json::find_string(document, "content");
    if (id == nullptr || scope == nullptr || content == nullptr) {
        return fail(std::string(k_invalid_pending_record));
    }
    return PendingRecord{.id = *id, .scope = *scope, .content = *content};
}

Result<void> rollback_ai_library_install(const fs::path& data_root, const fs::path& record_path) {
    const PendingRecord record = ZARN_TRY(parse_pending_record(
        ZARN_TRY(platform::fs::read_regular_file_bounded(record_path, k_max_record_bytes))));
    // `id` and `scope` become path segments below. Checking them first keeps a scope such as
    // "../x" from pointing outside the libraries folder.
    static const std::regex id_pattern("^zarn_ai_[a-f0-9]{12}$");
    if (!std::regex_match(record.id, id_pattern) ||
        !quality::is_valid_package_identifier(record.scope, false)) {
        return fail(std::string(k_invalid_pending_record));
    }
    const fs::path installed = data_root / "libraries" / record.scope / record.id;
    std::error_code error;
    // When the library is already gone, the record alone is deleted. This lets a rollback that was
    // interrupted after the move be run again.
    if (platform::fs::disk::exists(installed, platform::fs::disk::Links::own)) {
        ZARN_TRY(quality::check_local_package_limits(installed, quality::k_ai_candidate_limits));
        // On a mismatch both the library and its record stay, so a later attempt meets the same
        // error until the content matches again.
        if (ZARN_TRY(quality::compute_package_content_sha256(installed)) != record.content) {
            return fail(std::string(k_installed_library_modified));
        }
        const fs::path recovery = ai_library_state_dir(data_root) / "recovery";
        fs::create_directories(recovery, error);
        if (!error) {
            // The random part keeps the names apart when the same id is rolled back more than once
            // or from several scopes.
            const std::string name =
                record.id + "-" + uuid::to_hyphenated_text(ZARN_TRY(uuid::random_uuid_v4()));
            fs::rename(installed, recovery / name, error);
        }
        // Covers both steps above: a failed folder creation skips the rename and arrives here with
        // its own error.
        if (error) {
            return fail(error.message());
        }
    }
    fs::remove(record_path, error);
    if (error) {
        return fail(error.message());
    }
    return {};
}

Result<void> recover_ai_library_state(const fs::path& data_root) {
    std::error_code error;
    // The result is not looked at, so drafts that cannot be removed do not stop the rollbacks.
    fs::remove_all(ai_library_drafts_dir(data_root), error);
    const fs::path pending = ai_library_state_dir(data_root) / "pending";
    if (!disk::is_folder(pending)) {
        return {};
    }
    const auto entries = platform::fs::folder_entries(pending);
    if (!entries) {
        return fail(entries.error().text());
    }
    std::optional<Error> first;
    for (const platform::fs::FolderEntry& entry : *entries) {
        // The comparison is case-sensitive: "t.json" is taken, "NOTE.JSON" is passed over.
        if (entry.path.extension() != ".json") {
            continue;
        }
        // Only the first error is kept, but the loop goes on, so one edited library does not hold
        // up the others.
        if (Result<void> rolled_back = rollback_ai_library_install(data_root, entry.path);
            !rolled_back && !first) {
            first = rolled_back.error();
        }
    }
    return first ? Result<void>(std::unexpected(*first)) : Result<void>();
}

}  // namespace zarn::app::ai::library_candidates
