/*
 * Commits a prepared block package migration by renaming folders and files into place, and puts
 * things back when that fails or was interrupted. A commit first compares the staged package, the
 * installed package and the project with what the preview recorded, and builds the new project in
 * memory. Only then does it write the "committing" marker, swap the files, write "committed" and
 * delete the backups. Recovery reads these markers: before the first it keeps or discards the
 * transaction, between the two it rolls back, and after the second it only clears leftovers. The
 * functions take no lock themselves; the command layer holds it around them.
 */
#include "app/block_packages/migration_commit.hpp"

#include <chrono>
#include <set>
#include <system_error>

#include "app/block_packages/migration_prepare.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::block_packages {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using projects::state_stores::compute_project_storage_key;
using projects::state_stores::StorageKeyVariant;

namespace {

// 8 MiB. The message in workspace_json_sha256 spells the figure out, so the two have to change
// together.
constexpr std::uint64_t k_max_workspace_bytes = 8388608;
constexpr std::uint64_t k_max_checkpoint_bytes = 5242880;
constexpr std::string_view k_log_target = "corvane_lib::block_package_migration_tx";

bool is_step_id_byte(char c) {
    return text::is_ascii_alphanumeric(c) || c == '.' || c == '-' || c == '_';
}

// The id becomes part of a file name. Without dots and slashes it cannot lead out of the project's
// checkpoint folder, which is why this set is narrower than the one for step ids.
bool is_checkpoint_id(std::string_view id) {
    return !id.empty() && id.size() <= 96 && std::ranges::all_of(id, [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '-' || c == '_';
    });
}

// An absent text is written as null, so the member is present either way.
json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value();
}

// The error is dropped, so this is only for leftovers whose removal does not decide the result.
void remove_ignoring(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A rename does not copy between file systems but fails, so both paths need to be on the same one.
// The prefix tells the reader which step failed.
Result<void> rename_or(const fs::path& from, const fs::path& to, std::string_view prefix) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error) {
        return fail(std::string(prefix) + system_text(error));
    }
    return {};
}

// Compares the installed state with the one the preview saw. The content hash catches files edited
// under an unchanged version, and a package that appeared since the preview is refused rather than
// replaced.
Result<void> verify_installed_unchanged(const fs::path& installed, const TransactionMetadata& metadata) {
    if (metadata.had_installed_package) {
        const InstalledLibraryIdentity identity = ZARN_TRY(check_installed_library_quality(installed));
        if (metadata.installed_from_version != identity.version ||
            metadata.installed_from_content_sha256 != identity.content_sha256) {
            return fail("Installed package changed after migration preview");
        }
    } else if (disk::exists(installed)) {
        return fail("A package with this id was installed after migration preview");
    }
    return {};
}

// All paths and choices are settled before the first rename. The backup paths come from the same
// helpers that the rollback calls, so it finds them again from the metadata alone, even in a later
// run.
struct Activation {
    fs::path staged;
    fs::path installed;
    fs::path installed_backup;
    fs::path project;
    fs::path project_backup;
    fs::path project_temp;
    bool move_package = false;
    bool had_installed_package = false;
    bool migrate_project = false;
};

// Stops at the first failure and undoes nothing; the caller rolls back. The old version is moved
// aside before the new one takes its place, so at each point the original exists either at its own
// path or as the backup.
Result<void> activate_migration_files(const Activation& plan) {
    if (plan.move_package) {
        if (plan.had_installed_package) {
            ZARN_TRY(rename_or(plan.installed, plan.installed_backup, "Cannot preserve installed package: "));
        }
        ZARN_TRY(rename_or(plan.staged, plan.installed, "Cannot activate staged package: "));
    }
    if (plan.migrate_project) {
        ZARN_TRY(rename_or(plan.project, plan.project_backup, "Cannot preserve original project: "));
        ZARN_TRY(rename_or(plan.project_temp, plan.project, "Cannot activate migrated project: "));
    }
    return {};
}

// Builds what the project file records about the package after the step. The "from" values are
// those recorded for the project, which are kept apart in the metadata from those of the installed
// package.
json::Object package_entry(const TransactionMetadata& metadata,
                           const CommitProjectPackageMigrationInput& project,
                           const std::string& before_sha256, const std::string& after_sha256) {
    // Read once, so that "recorded_at" and "applied_at" carry the same time.
    const std::string now = utc_millis_from_now();
    json::Array steps;
    for (const std::string& step : project.step_ids) {
        steps.emplace_back(step);
    }
    json::Object migration;
    migration.set("schema_version", 1);
    migration.set("from_version", optional_text(metadata.project_from_version));
    migration.set("from_content_sha256", optional_text(metadata.project_from_content_sha256));
    migration.set("manifest_sha256", optional_text(metadata.migration_manifest_sha256));
    migration.set("step_ids", std::move(steps));
    migration.set("workspace_before_sha256", before_sha256);
    migration.set("workspace_after_sha256", after_sha256);
    migration.set("checkpoint_id", project.checkpoint_id);
    migration.set("applied_at", now);
    json::Object entry;
    entry.set("version", metadata.to_version);
    entry.set("content_sha256", metadata.to_content_sha256);
    entry.set("recorded_at", now);
    entry.set("generated_code_stale", true);
    entry.set("migration", std::move(migration));
    return entry;
}

// Moves the member's contents out, leaving a hollow object in the parent, so the caller has to set
// the member again. A missing member gives an empty object; one of another kind is an error, so
// foreign data is not overwritten.
Result<json::Object> take_object_member(json::Object& parent, std::string_view key,
                                        std::string_view malformed) {
    json::Value* value = parent.find(key);
    if (value == nullptr) {
        return json::Object();
    }
    if (value->kind() != json::Kind::object) {
        return fail(std::string(malformed));
    }
    return std::move(value->as_object());
}

// Returns an error in either case, since the commit did not happen. The attention prefix has to
// end with an open bracket, which the text added here closes: "Block package migration failed
// (disk full) and rollback needs attention (...)".
Result<MigrationCommitResult> rolled_back(const fs::path& migrations_root, const fs::path& data_root,
                                          const TransactionMetadata& metadata, std::string_view failure,
                                          std::string_view done_prefix, std::string_view attention_prefix) {
    if (auto rollback = rollback_block_package_install(migrations_root, data_root, metadata); !rollback) {
        return fail("{}{}) and rollback needs attention ({})", attention_prefix, failure,
                    rollback.error().message);
    }
    return fail("{}{}", done_prefix, failure);
}

// A committed transaction whose metadata cannot be read: its commit is final, so it is moved out of
// the scan instead of blocking every later migration.
Result<void> set_aside_unreadable_commit(const fs::path& migrations_root, const std::string& token,
                                         const std::string& reason) {
    // The new name must be one that validate_migration_token rejects, otherwise the next scan
    // would take the folder up again.
    const fs::path aside = migrations_root / (".unreadable-" + token);
    std::error_code error;
    fs::rename(migrations_root / token, aside, error);
    if (error) {
        return fail(
            "Migration transaction {} has durable commit state but unreadable metadata; refusing further "
            "migrations: {}",
            token, reason);
    }
    log::write(
        log::Level::warn, k_log_target,
        fmt::format("Committed block package migration {} has unreadable metadata ({}); moved it aside to {}",
                    token, reason, aside.string()));
    return {};
}

// Brings one transaction to rest, depending on how far it came. An error from here ends the whole
// recovery, so it is kept for states in which going on could lose a user's files.
Result<void> recover_transaction(const fs::path& migrations_root, const fs::path& data_root,
                                 const std::string& token) {
    const auto metadata = load_migration_transaction_metadata(migrations_root, token);
    if (!metadata) {
        const fs::path folder = migrations_root / token;
        // Without metadata the phase has to be read from the marker files themselves. "committed"
        // is looked for first because "committing" is written before it and may still be there.
        if (disk::exists(folder / "state-committed")) {
            return set_aside_unreadable_commit(migrations_root, token, metadata.error().message);
        }
        // Files may already have been moved, but the paths to restore are in the unreadable
        // metadata, so this can be neither undone nor passed over.
        if (disk::exists(folder / "state-committing")) {
            return fail(
                "Migration transaction {} has durable commit state but unreadable metadata; refusing further "
                "migrations: {}",
                token, metadata.error().message);
        }
        // No marker means that no rename was begun, so the installed package and the project are
        // untouched and a warning is enough.
        log::write(
            log::Level::warn, k_log_target,
            fmt::format("Cannot inspect block package migration {}: {}", token, metadata.error().message));
        return {};
    }
    const std::string phase = detect_migration_phase(migrations_root, *metadata);
    if (phase == "committed") {
        // The commit is final, so the backups are no longer needed. The transaction folder goes
        // last: if the run ends in between, the next recovery can still work out the other paths
        // from its metadata.
        remove_ignoring(installed_package_backup_path(data_root, *metadata));
        remove_ignoring(project_migration_backup_path(*metadata));
        remove_ignoring(project_migration_temp_path(*metadata));
        remove_ignoring(migrations_root / token);
    } else if (phase == "committing") {
        if (auto rollback = rollback_block_package_install(migrations_root, data_root, *metadata);
            !rollback) {
            return fail("Cannot recover interrupted block package migration: " + rollback.error().message);
        }
    } else {
        const auto expires = time::parse_rfc3339(metadata->expires_at);
        // A time that cannot be read counts as expired, and so does the exact moment of expiry. A
        // preview that is still valid is left alone for its commit.
        if (!expires || disk::wall_now() >= *expires) {
            discard_transaction(migrations_root, data_root, *metadata);
        }
    }
    return {};
}

}  // namespace

json::Value migration_commit_result_value(const MigrationCommitResult& result) {
    json::Object object;
    object.set("status", result.status);
    object.set("packageId", result.package_id);
    object.set("packageVersion", result.package_version);
    object.set("packageContentSha256", result.package_content_sha256);
    object.set("packageActivated", result.package_activated);
    object.set("projectMigrated", result.project_migrated);
    // Null when the commit installed only the package.
    object.set("projectDiskSha256", optional_text(result.project_disk_sha256));
    return object;
}

// Checks the plan's step ids against the manifest stored at preview time. With "a" and "b"
// declared, the plan "b" passes, "b", "b" fails as a duplicate, "c" fails as undeclared, and an
// empty plan fails as well.
Result<void> load_migration_manifest(const std::optional<json::Value>& manifest,
                                     const std::vector<std::string>& step_ids) {
    if (!manifest || manifest->kind() != json::Kind::object) {
        return fail("Prepared transaction has no migration manifest");
    }
    const json::Value* migrations = json::find_member(manifest->as_object(), "migrations", json::Kind::array);
    if (migrations == nullptr) {
        return fail("Prepared migration manifest has no migrations");
    }
    // Holds views into the manifest, as the set below does into the step ids; neither is changed
    // while they are in use.
    std::set<std::string_view> declared;
    for (const json::Value& step : migrations->as_array()) {
        // A declared step without a text id is passed over, since no plan could name it.
        if (const std::string* id = json::find_string(step, "id")) {
            declared.insert(*id);
        }
    }
    if (step_ids.empty()) {
        return fail("A version-changing migration must record at least one step");
    }
    std::set<std::string_view> seen;
    for (const std::string& id : step_ids) {
        if (id.empty() || id.size() > 128 || !std::ranges::all_of(id, is_step_id_byte)) {
            return fail("Migration plan contains an invalid step id");
        }
        // The insertion reports false when the id was already in the set.
        if (!seen.insert(id).second) {
            return fail("Migration plan contains duplicate step ids");
        }
        if (!declared.contains(id)) {
            return fail("Migration step '" + id + "' is not present in the prepared manifest");
        }
    }
    return {};
}

// Checks size and form, then returns the hash of the text exactly as it was given.
Result<std::string> workspace_json_sha256(std::string_view text, std::string_view label) {
    if (text.size() > k_max_workspace_bytes) {
        return fail("{} exceeds the 8 MiB migration limit", label);
    }
    std::string_view body = text;
    // The byte order mark is skipped for the parser only. The hash below still covers it, so it
    // agrees with a digest taken over the same bytes.
    if (body.starts_with("\xEF\xBB\xBF")) {
        body.remove_prefix(3);
    }
    const auto parsed = json::parse(body);
    if (!parsed) {
        return fail("{} is not valid JSON: {}", label, parsed.error().message);
    }
    if (parsed->kind() != json::Kind::object) {
        return fail("{} must be a Blockly JSON object", label);
    }
    return hash::sha256_hex(text);
}

// Makes sure that the user can get back to the workspace as it was before the step: the checkpoint
// must exist, be of the right kind, hold this very workspace and belong to this project.
Result<void> verify_migration_checkpoint(const fs::path& desktop_data_root, const fs::path& project_path,
                                         std::string_view checkpoint_id,
                                         std::string_view workspace_before_json) {
    if (!is_checkpoint_id(checkpoint_id)) {
        return fail("Invalid migration checkpoint id");
    }
    // Found where the checkpoint store keeps the project's checkpoints, by the store's own key.
    const std::string key =
        compute_project_storage_key(project_path.string(), StorageKeyVariant::checkpoints);
    const fs::path file = desktop_data_root / projects::state_stores::k_project_checkpoints_folder / key /
                          (std::string(checkpoint_id) + ".checkpoint.json");
    const std::string bytes =
        ZARN_TRY(read_labeled_file_bounded(file, k_max_checkpoint_bytes, "migration safety checkpoint"));
    const auto parsed = json::parse(bytes);
    if (!parsed) {
        return fail("Migration safety checkpoint is damaged: " + parsed.error().message);
    }
    if (parsed->kind() != json::Kind::object) {
        return fail("Migration safety checkpoint root is invalid");
    }
    const json::Object& checkpoint = parsed->as_object();
    const json::Value* schema = checkpoint.find("schemaVersion");
    const std::string* id = json::find_string(checkpoint, "id");
    const std::string* reason = json::find_string(checkpoint, "reason");
    const std::string* workspace = json::find_string(checkpoint, "workspaceJson");
    // The workspace is compared as text, so the same JSON with other spacing is refused. The
    // reason has to match as well; a checkpoint taken for another purpose does not count.
    if (schema == nullptr || schema->kind() != json::Kind::u64 || schema->as_u64() != 1 || id == nullptr ||
        *id != checkpoint_id || reason == nullptr || *reason != "before_package_migration" ||
        workspace == nullptr || *workspace != workspace_before_json) {
        return fail("Migration checkpoint does not prove the exact pre-migration workspace");
    }
    // The storage keys are compared, not the paths, because the key is what decides which project
    // a checkpoint is filed under.
    if (compute_project_storage_key(json::string_or(checkpoint, "projectPath", ""),
                                    StorageKeyVariant::checkpoints) != key) {
        return fail("Migration checkpoint belongs to another project");
    }
    return {};
}

// Builds the new project file in memory and writes nothing, so an error in here leaves the disk as
// it was.
Result<MigratedProject> migrate_project_for_package(const fs::path& desktop_data_root,
                                                    const TransactionMetadata& metadata,
                                                    const CommitProjectPackageMigrationInput& project) {
    const fs::path path = ZARN_TRY(validate_migration_project_path(metadata.project_path));
    const std::string bytes = ZARN_TRY(read_labeled_file_bounded(path, k_max_project_bytes, "project"));
    // Compares the file on disk with the one the preview read. Anything saved since then would
    // otherwise be overwritten by the migrated version.
    if (hash::sha256_hex(bytes) != metadata.project_disk_sha256) {
        return fail("Project changed on disk after migration preview; package and project were not modified");
    }
    const std::string before =
        ZARN_TRY(workspace_json_sha256(project.workspace_before_json, "Pre-migration workspace"));
    const std::string after =
        ZARN_TRY(workspace_json_sha256(project.workspace_after_json, "Migrated workspace"));
    // The hashes are computed again from the workspaces received, and the digests sent along are
    // brought to one notation before they are compared.
    if (ZARN_TRY(normalize_sha256_digest(project.workspace_before_sha256, "Pre-migration workspace hash")) !=
            before ||
        ZARN_TRY(normalize_sha256_digest(project.workspace_after_sha256, "Migrated workspace hash")) !=
            after) {
        return fail("Migration workspace hash evidence does not match its payload");
    }
    ZARN_TRY(verify_migration_checkpoint(desktop_data_root, path, project.checkpoint_id,
                                         project.workspace_before_json));
    ZARN_TRY(load_migration_manifest(metadata.migration_manifest, project.step_ids));
    json::Object document = ZARN_TRY(parse_project_document(bytes));
    // The member is named "xml" but receives the workspace JSON as a string.
    document.set("xml", project.workspace_after_json);
    // Taken out rather than built anew, so that other members of the record and the entries of
    // other packages survive.
    json::Object record = ZARN_TRY(take_object_member(document, "zarn_block_packages",
                                                      "Project zarn_block_packages record is malformed"));
    // A record without a schema version is accepted and gets 1 below. Any other value is refused,
    // because rewriting it could damage a layout this code does not know.
    if (const json::Value* schema = record.find("schema_version");
        schema != nullptr && (schema->kind() != json::Kind::u64 || schema->as_u64() != 1)) {
        return fail("Project zarn_block_packages schema is unsupported");
    }
    record.set("schema_version", 1);
    json::Object packages = ZARN_TRY(
        take_object_member(record, "packages", "Project zarn_block_packages.packages record is malformed"));
    // Replaces an earlier entry of the same package, so the project keeps only its latest step.
    packages.set(metadata.package_id, package_entry(metadata, project, before, after));
    record.set("packages", std::move(packages));
    document.set("zarn_block_packages", std::move(record));
    MigratedProject migrated;
    migrated.bytes = json::write(json::Value(std::move(document)), json::Layout::pretty_sorted);
    // The same limit applies when a project is read above, so a larger result could not be
    // migrated again.
    if (migrated.bytes.size() > k_max_project_bytes) {
        return fail("Migrated project exceeds the 32 MiB safety limit");
    }
    migrated.sha256 = hash::sha256_hex(migrated.bytes);
    return migrated;
}

// Checks first, then acts: no early return before the "committing" marker has touched the
// installed package or the project.
Result<MigrationCommitResult> commit_prepared_migration(
    const fs::path& migrations_root, const fs::path& data_root, const fs::path& desktop_data_root,
    const CommitPreparedBlockLibraryMigrationInput& input) {
    const TransactionMetadata metadata =
        ZARN_TRY(load_migration_transaction_metadata(migrations_root, input.token));
    if (detect_migration_phase(migrations_root, metadata) != "prepared") {
        return fail("Migration transaction is not prepared");
    }
    const auto expires = time::parse_rfc3339(metadata.expires_at);
    if (!expires) {
        return fail("Migration transaction expiration is invalid");
    }
    // An expired preview is removed at once, together with its staged package, so the user has to
    // prepare a new one.
    if (disk::wall_now() >= *expires) {
        discard_transaction(migrations_root, data_root, metadata);
        return fail("Migration preview expired; prepare it again");
    }
    const fs::path staged = staged_package_dir(data_root, metadata);
    // The staged files have been on disk since the preview, so their id, version and content are
    // established afresh and not taken from the metadata.
    const InstalledLibraryIdentity identity = ZARN_TRY(check_installed_library_quality(staged));
    if (identity.id != metadata.package_id || identity.version != metadata.to_version ||
        identity.content_sha256 != metadata.to_content_sha256) {
        return fail("Staged package changed after migration preview");
    }
    const fs::path installed = installed_package_dir(data_root, metadata);
    ZARN_TRY(verify_installed_unchanged(installed, metadata));
    MigrationCommitResult result;
    result.status = "committed";
    result.package_id = metadata.package_id;
    result.package_version = metadata.to_version;
    result.package_content_sha256 = metadata.to_content_sha256;
    // Nothing would change, so the transaction is dropped and the project hash comes from the
    // preview. This returns before the project input is looked at, so an identical package needs
    // no workspace or checkpoint.
    if (metadata.operation == MigrationOperation::identical) {
        discard_transaction(migrations_root, data_root, metadata);
        result.status = "identical";
        result.project_disk_sha256 = metadata.project_disk_sha256;
        return result;
    }
    std::optional<MigratedProject> migrated;
    // The preview decided whether the project is part of the migration. The input has to agree in
    // both directions, so a project is neither left behind nor rewritten unasked.
    if (metadata.requires_project_migration) {
        if (!input.project) {
            return fail("Migration commit requires the previewed workspace and a safety checkpoint");
        }
        migrated = ZARN_TRY(migrate_project_for_package(desktop_data_root, metadata, *input.project));
    } else if (input.project) {
        return fail("Package-only install must not rewrite the project");
    }
    // For a migration of the project alone the package switch is off, and the installed folder is
    // not renamed.
    const Activation plan{.staged = staged,
                          .installed = installed,
                          .installed_backup = installed_package_backup_path(data_root, metadata),
                          .project = metadata.project_path,
                          .project_backup = project_migration_backup_path(metadata),
                          .project_temp = project_migration_temp_path(metadata),
                          .move_package = metadata.operation != MigrationOperation::project_migration_only,
                          .had_installed_package = metadata.had_installed_package,
                          .migrate_project = migrated.has_value()};
    // The rollback takes an existing backup as proof that the original was moved there. A stray
    // file at one of these paths would be restored in place of the real original, so the commit
    // refuses to start.
    if (disk::exists(plan.installed_backup) || disk::exists(plan.project_backup) ||
        disk::exists(plan.project_temp)) {
        return fail("Migration transaction found unexpected backup files");
    }
    if (migrated) {
        // Written in full before the marker, so that activating the project later takes only
        // renames. A run that ends here has changed neither the package nor the project itself.
        ZARN_TRY(write_new_file_durably(plan.project_temp, migrated->bytes));
    }
    // Must be on disk before the first rename. Without it an interrupted swap would look like a
    // mere preview, and recovery would not restore the backups.
    ZARN_TRY(write_migration_marker(migrations_root, metadata.token, "committing"));
    if (auto activated = activate_migration_files(plan); !activated) {
        return rolled_back(
            migrations_root, data_root, metadata, activated.error().message,
            "Block package migration failed and was rolled back: ", "Block package migration failed (");
    }
    // This marker makes the commit final. If it cannot be written, the next recovery would see
    // "committing" and undo the migration, so it is undone now instead of being reported as done.
    if (auto marked = write_migration_marker(migrations_root, metadata.token, "committed"); !marked) {
        return rolled_back(
            migrations_root, data_root, metadata, marked.error().message,
            "Migration commit evidence could not be persisted and all changes were rolled back: ",
            "Migration commit evidence failed (");
    }
    // The backups are the only way back, so they go only after the "committed" marker is there.
    // Failures are ignored because the migration already stands.
    remove_ignoring(plan.installed_backup);
    remove_ignoring(plan.project_backup);
    remove_ignoring(plan.project_temp);
    remove_ignoring(migrations_root / metadata.token);
    result.package_activated = plan.move_package;
    result.project_migrated = migrated.has_value();
    if (migrated) {
        result.project_disk_sha256 = migrated->sha256;
    }
    return result;
}

// Works from what is on disk, not from how far the activation came, so the same code serves a step
// that failed just now and a run that ended midway. Failures are collected, so trouble with the
// project does not keep the package from being restored.
Result<void> rollback_block_package_install(const fs::path& migrations_root, const fs::path& data_root,
                                            const TransactionMetadata& metadata) {
    std::vector<std::string> failures;
    const auto note = [&failures](Result<void> step) {
        if (!step) {
            failures.push_back(std::move(step.error().message));
        }
    };
    const auto remove_tree = [](const fs::path& path, std::string_view prefix) -> Result<void> {
        std::error_code error;
        fs::remove_all(path, error);
        if (error) {
            return fail(std::string(prefix) + system_text(error));
        }
        return {};
    };
    const fs::path project(metadata.project_path);
    const fs::path project_backup = project_migration_backup_path(metadata);
    // A backup means that the original was moved away, so whatever is at the project path now is
    // the migrated version. Without a backup the project is left alone.
    if (disk::exists(project_backup)) {
        if (disk::exists(project)) {
            note(remove_tree(project, "remove migrated project: "));
        }
        // Looked up again after the removal: if the migrated file could not be removed, the backup
        // is not renamed onto it and stays available.
        if (!disk::exists(project)) {
            note(rename_or(project_backup, project, "restore original project: "));
        }
    }
    remove_ignoring(project_migration_temp_path(metadata));
    const fs::path installed = installed_package_dir(data_root, metadata);
    const fs::path installed_backup = installed_package_backup_path(data_root, metadata);
    // The same order as for the project. If the run ended between the two renames there is no
    // installed folder, and the backup simply goes back.
    if (disk::exists(installed_backup)) {
        if (disk::exists(installed)) {
            note(remove_tree(installed, "remove staged package: "));
        }
        if (!disk::exists(installed)) {
            note(rename_or(installed_backup, installed, "restore installed package: "));
        }
    } else if (!metadata.had_installed_package && !disk::exists(staged_package_dir(data_root, metadata)) &&
               disk::exists(installed)) {
        // A first-time install has no backup to go by. The staged folder being gone while the
        // installed one exists shows that the rename took place; were the staged folder still
        // there, the installed one would not be from this transaction.
        note(remove_tree(installed, "remove interrupted new package install: "));
    }
    // Returns before the transaction is discarded, so its metadata and marker remain and the next
    // recovery can try again. The failures are joined as "first; second".
    if (!failures.empty()) {
        std::string joined;
        for (const std::string& failure : failures) {
            joined += (joined.empty() ? "" : "; ") + failure;
        }
        return fail(std::move(joined));
    }
    // Only now that the originals are back can the record of the transaction go.
    discard_transaction(migrations_root, data_root, metadata);
    return {};
}

// Goes through the transactions left in the migrations folder. A missing folder means that none
// was ever prepared here, which is a success.
Result<void> recover_migration_transactions(const fs::path& migrations_root, const fs::path& data_root) {
    if (!disk::exists(migrations_root)) {
        return {};
    }
    const auto entries = platform::fs::folder_entries(migrations_root);
    if (!entries) {
        return fail(entries.error().text());
    }
    std::vector<std::string> tokens;
    for (const platform::fs::FolderEntry& entry : *entries) {
        const std::string name = entry.path.filename().string();
        // Other entries are passed over, among them the folders of unreadable commits that were
        // set aside.
        if (entry.kind == disk::Kind::folder && validate_migration_token(name)) {
            tokens.push_back(name);
        }
    }
    for (const std::string& token : tokens) {
        // The first error ends the scan and reaches the caller, so no migration command does its
        // work until that transaction can be recovered.
        ZARN_TRY(recover_transaction(migrations_root, data_root, token));
    }
    return {};
}

}  // namespace zarn::app::block_packages
