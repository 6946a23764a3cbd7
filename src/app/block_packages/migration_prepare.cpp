/*
 * Turns a chosen ZIP or library.json folder and a project file into a staged package and a stored
 * transaction record, leaving the project file and the installed package as they were. Control
 * starts in prepare_block_package_migration, which reads the project and hands a fresh token to
 * the staging step. That token names both the transaction folder and the staged package folder,
 * tying the two together. The staging step then compares three identities, each a version plus
 * content hash: the staged package, the installed one and the one the project records. Their
 * combination decides whether preparation stops, which operation is stored and whether a migration
 * plan is needed.
 */
#include "app/block_packages/migration_prepare.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "app/libraries/library_packages.hpp"
#include "app/quality/archive/package_archive.hpp"
#include "app/quality/content/package_content.hpp"
#include "app/quality/gate/quality_gate.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/installed_verification.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/owned_folder.hpp"

namespace zarn::app::block_packages {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Upper bound in bytes for reading the plan file, 1048576 being 1 MiB.
constexpr std::uint64_t k_max_plan_bytes = 1048576;
constexpr std::string_view k_plan_file = "zarn-migrations.json";

// A member that is not found becomes an empty string, so callers need no separate missing case:
// their identifier or SemVer check turns it down.
std::string trimmed_string_member(const json::Object& object, std::string_view key) {
    const std::string* found = json::find_string(object, key);
    return found != nullptr ? std::string(text::trim_white_space(*found)) : std::string();
}

// Tests the kind before the value, so a missing member, the string "1" and the number 2 all give
// false.
bool is_unsigned_one(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::u64 && value->as_u64() == 1;
}

// The package root of an extracted archive: the extraction folder itself or its one top folder
// that holds a library.json.
Result<fs::path> find_archive_package_root(const fs::path& extracted) {
    // A manifest at the top settles the matter at once; subfolders with their own library.json are
    // then not looked at.
    if (disk::is_file(extracted / "library.json")) {
        return extracted;
    }
    const auto entries = platform::fs::folder_entries(extracted);
    if (!entries) {
        return fail(entries.error().text());
    }
    std::vector<fs::path> roots;
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (disk::is_folder(entry.path, disk::Links::own) && disk::is_file(entry.path / "library.json")) {
            roots.push_back(entry.path);
        }
    }
    // Only one level is searched. An archive with a/library.json and b/library.json reports 2,
    // while one with just a/b/library.json reports 0.
    if (roots.size() != 1) {
        return fail("Library archive must contain exactly one root or top-level library.json (found {})",
                    roots.size());
    }
    return roots.front();
}

// Unpacks into a sibling of the staging folder and then moves just the package root to the staging
// name, so a wrapping top folder in the archive does not end up in the staged package.
Result<void> stage_archive(const fs::path& archive, const fs::path& staging) {
    if (!disk::is_file(archive)) {
        // The second look serves the error text alone: if it succeeds, the path exists but is
        // something other than a regular file, otherwise errno holds the reason and must be read
        // before another call can change it.
        struct stat status {};
        const bool looked = disk::look_following(archive.c_str(), status) == 0;
        return fail("Cannot open library archive: " +
                    (looked ? std::string("not a regular file") : platform::fs::SystemError{errno}.text()));
    }
    // Runs before extraction, so a refused archive is not unpacked at all.
    ZARN_TRY(quality::check_package_archive_entry(archive, quality::k_library_archive_limits));
    const fs::path extracted = staging.parent_path() / (staging.filename().string() + ".extracted");
    // Created before extraction begins, so each later return passes through this owner, including
    // a failed extraction. After the rename the folder is gone if it was itself the package root,
    // or still holds whatever lay beside the nested root.
    const platform::fs::OwnedFolder owned(extracted);
    if (auto done = quality::extract_package_archive(archive, extracted, quality::k_library_archive_limits);
        !done) {
        return fail("Cannot extract library archive: " + done.error().message);
    }
    const fs::path root = ZARN_TRY(find_archive_package_root(extracted));
    if (disk::is_file(root / "board.json")) {
        return fail("Board packages must be installed from Board Manager");
    }
    std::error_code error;
    // Both paths lie under the same parent folder, so the package is moved by name and not copied
    // file by file.
    fs::rename(root, staging, error);
    if (error) {
        return fail(system_text(error));
    }
    return {};
}

// Takes the manifest path and stages the whole folder around it. A bare "library.json" has an
// empty parent path and is refused, so callers must pass a path with a folder part.
Result<void> stage_folder(const fs::path& manifest, const fs::path& staging) {
    const fs::path source = manifest.parent_path();
    if (source.empty()) {
        return fail("Invalid library.json path");
    }
    // Must come before the copy, both to avoid copying an oversized folder and because the copy
    // relies on the source having no links.
    ZARN_TRY(quality::check_local_package_limits(source, quality::k_library_folder_limits));
    // The copy sets no overwrite option, so a file already present at the destination makes it
    // fail and is not replaced.
    std::error_code error;
    // The limits refuse links anywhere in the source, so the copy meets none.
    fs::copy(source, staging, fs::copy_options::recursive, error);
    if (error) {
        return fail(system_text(error));
    }
    return {};
}

// The extension is compared without regard to ASCII case, but the manifest name is compared
// exactly: "Pack.ZIP" is taken, while "Library.JSON" gets past the extension test and is then
// refused.
Result<void> stage_package(std::string_view package_path, const fs::path& staging) {
    const fs::path path(package_path);
    const std::string extension = text::to_ascii_lowercase(path.extension().string());
    if (extension == ".zip") {
        return stage_archive(path, staging);
    }
    if (extension == ".json") {
        if (path.filename() != "library.json") {
            return fail("Select the package's standard library.json manifest");
        }
        return stage_folder(path, staging);
    }
    return fail("Block package migration preparation accepts only ZIP or library.json");
}

// The version and hash the project records for `package_id`; none without a record.
struct ProjectPackageRecord {
    std::string version;
    std::string content_sha256;
};

// Keeps "no record" apart from "bad record". An absent inventory or an absent entry for this
// package gives an empty optional, whereas an entry of the wrong shape, schema or version is an
// error, so damaged evidence is not mistaken for a project that never used the package.
Result<std::optional<ProjectPackageRecord>> project_package_record(const json::Object& project,
                                                                   std::string_view package_id) {
    const json::Value* record = project.find("zarn_block_packages");
    if (record == nullptr) {
        return std::nullopt;
    }
    if (record->kind() != json::Kind::object) {
        return fail("Project zarn_block_packages record is malformed");
    }
    if (!is_unsigned_one(record->as_object().find("schema_version"))) {
        return fail("Project zarn_block_packages schema is unsupported");
    }
    const json::Value* packages = record->as_object().find("packages");
    if (packages == nullptr || packages->kind() != json::Kind::object) {
        return fail("Project zarn_block_packages.packages record is malformed");
    }
    const json::Value* entry = packages->as_object().find(package_id);
    if (entry == nullptr) {
        return std::nullopt;
    }
    if (entry->kind() != json::Kind::object) {
        return fail("Project block package record is malformed");
    }
    ProjectPackageRecord found{trimmed_string_member(entry->as_object(), "version"), {}};
    if (!text::is_semantic_version(found.version)) {
        return fail("Project block package version is not valid SemVer");
    }
    const json::Value* hash = entry->as_object().find("content_sha256");
    // Normalized here because the caller later compares this hash with the staged one as plain
    // strings.
    found.content_sha256 = ZARN_TRY(normalize_sha256_digest(
        hash != nullptr && hash->kind() == json::Kind::string ? hash->as_string() : std::string(),
        "Project block package hash"));
    return found;
}

// Leaves the ids out, so both sides must already be known to be the same package; the staging step
// checks that before calling.
bool same_content(const InstalledLibraryIdentity& a, const InstalledLibraryIdentity& b) {
    return a.version == b.version && a.content_sha256 == b.content_sha256;
}

MigrationOperation choose_operation(const std::optional<InstalledLibraryIdentity>& installed,
                                    const InstalledLibraryIdentity& staged, bool migrate) {
    if (!installed) {
        return migrate ? MigrationOperation::install_and_migrate : MigrationOperation::new_install;
    }
    if (!same_content(*installed, staged)) {
        return migrate ? MigrationOperation::upgrade : MigrationOperation::package_only;
    }
    return migrate ? MigrationOperation::project_migration_only : MigrationOperation::identical;
}

// The hash and the document come from one read of the file, so they describe the same bytes.
struct PreparedProject {
    fs::path path;
    std::string sha256;
    json::Object document;
};

// Does the checks and writes the record, but removes nothing on failure; the caller owns both
// folders and must keep them owned until this succeeds.
Result<TransactionMetadata> stage_block_package_migration(
    const fs::path& migrations_root, const fs::path& scope_folder, std::string_view scope_id,
    std::string_view package_path, const std::string& token, const PreparedProject& project) {
    const fs::path staging = staged_package_dir(scope_folder, token);
    ZARN_TRY(stage_package(package_path, staging));
    // Checks the staged result itself. An archive has so far met only the archive limits, and a
    // copied folder is measured again as it now stands.
    ZARN_TRY(quality::check_local_package_limits(staging, quality::k_library_folder_limits));
    const records::PackageQualityReport report =
        quality::run_package_quality_gate(staging, quality::BlockManifest::required);
    if (auto rejection = quality::format_quality_rejection(report)) {
        return fail(std::move(*rejection));
    }
    // The report has to be on disk before the identity check below, which fails for a folder
    // without an intact report.
    ZARN_TRY(quality::write_quality_report(staging, report));
    ZARN_TRY(libraries::write_install_marker(staging, libraries::PackageSource::migration_transaction));
    const InstalledLibraryIdentity staged = ZARN_TRY(check_installed_library_quality(staging));
    // Ties the id seen by the quality gate to the id read back from the staged manifest.
    if (report.package_id != staged.id) {
        return fail("Quality report is not bound to the staged package id");
    }
    std::optional<InstalledLibraryIdentity> installed;
    // An existing folder that fails its check stops the preparation; it is not treated as "nothing
    // installed".
    if (disk::is_folder(scope_folder / staged.id, disk::Links::own)) {
        installed = ZARN_TRY(check_installed_library_quality(scope_folder / staged.id));
        if (installed->id != staged.id) {
            return fail("Installed package identity does not match its directory");
        }
    }
    const std::optional<ProjectPackageRecord> recorded =
        ZARN_TRY(project_package_record(project.document, staged.id));
    // Without a record, nothing tells which version the project's blocks came from, so replacing
    // the installed content with different content is refused. If nothing is installed, or the
    // content is the same, the missing record does no harm and preparation goes on.
    if (!recorded && installed && !same_content(*installed, staged)) {
        return fail(
            "BLOCK_PACKAGE_EVIDENCE_REQUIRED: The project has no recorded source version/hash for this "
            "package. "
            "Open it safely with the currently enabled package and save once to record the enabled "
            "declarative "
            "package inventory before upgrading. If unknown blocks prevent a safe save, keep the old package "
            "and "
            "restore from a backup or checkpoint.");
    }
    // Operations and migrations are chosen by version, so one version must mean one content.
    // Installed 1.2.0 with hash A against staged 1.2.0 with hash B stops here.
    if (installed && installed->version == staged.version &&
        installed->content_sha256 != staged.content_sha256) {
        return fail("The package content changed without a SemVer version change; migration is blocked");
    }
    // Only inequality counts here, not which version is newer: a record of 2.0.0 with 1.0.0 staged
    // also sets migrate, and the plan file is then required.
    const bool migrate = recorded && recorded->version != staged.version;
    if (recorded && !migrate && recorded->content_sha256 != staged.content_sha256) {
        return fail(
            "The project records different package content under the same version; migration is blocked");
    }
    TransactionMetadata metadata;
    metadata.schema_version = 1;
    metadata.token = token;
    metadata.state = "prepared";
    metadata.operation = choose_operation(installed, staged, migrate);
    metadata.scope_id = std::string(scope_id);
    metadata.package_id = staged.id;
    metadata.package_name = staged.name;
    // The installed and the project source versions are stored separately because they can differ,
    // for example 1.1.0 installed while the project still records 1.0.0.
    if (installed) {
        metadata.installed_from_version = installed->version;
        metadata.installed_from_content_sha256 = installed->content_sha256;
    }
    if (recorded) {
        metadata.project_from_version = recorded->version;
        metadata.project_from_content_sha256 = recorded->content_sha256;
    }
    metadata.to_version = staged.version;
    metadata.to_content_sha256 = staged.content_sha256;
    // The plan is read only when the project must change, so a package without a plan file can
    // still be prepared for a plain install.
    if (migrate) {
        auto [plan, plan_sha256] = ZARN_TRY(read_migration_plan(staging, staged.id));
        metadata.migration_manifest = json::Value(std::move(plan));
        metadata.migration_manifest_sha256 = std::move(plan_sha256);
    }
    metadata.project_path = project.path.string();
    metadata.project_disk_sha256 = project.sha256;
    metadata.requires_project_migration = migrate;
    metadata.had_installed_package = installed.has_value();
    metadata.created_at = utc_millis_from_now();
    metadata.expires_at = utc_millis_from_now(k_preview_lifetime_seconds);
    // Written last, so a record in state "prepared" exists only after every check above has
    // passed.
    ZARN_TRY(write_transaction_metadata(migrations_root / token, metadata));
    return metadata;
}

}  // namespace

// Serves the staged folder and the installed one alike, so both identities are built by the same
// rules. The identity is returned only if the hash computed from the files now equals the hash in
// the stored report.
Result<InstalledLibraryIdentity> check_installed_library_quality(const fs::path& folder) {
    auto bytes = platform::fs::read_file_following_links_bounded(folder / "library.json", SIZE_MAX);
    if (!bytes) {
        return fail("Cannot read library.json: " + bytes.error().message);
    }
    std::string_view manifest = *bytes;
    while (manifest.starts_with("\xEF\xBB\xBF")) {
        manifest.remove_prefix(3);
    }
    auto parsed = json::parse(manifest);
    if (!parsed) {
        return fail("Invalid library.json: " + parsed.error().message);
    }
    // A manifest that is valid JSON but not an object is read as an empty one, so it fails at the
    // id check below and needs no branch of its own.
    const json::Object empty;
    const json::Object& object = parsed->kind() == json::Kind::object ? parsed->as_object() : empty;
    InstalledLibraryIdentity identity;
    identity.id = trimmed_string_member(object, "id");
    if (!quality::is_valid_package_identifier(identity.id, true)) {
        return fail("Library package id is missing or unsafe");
    }
    // The id stands in when the name is missing or not a string.
    const json::Value* name = object.find("name");
    identity.name = name != nullptr && name->kind() == json::Kind::string
                        ? std::string(text::trim_white_space(name->as_string()))
                        : identity.id;
    identity.version = trimmed_string_member(object, "version");
    if (!text::is_semantic_version(identity.version)) {
        return fail("Library package version '" + identity.version + "' is not valid SemVer");
    }
    identity.content_sha256 = ZARN_TRY(quality::compute_package_content_sha256(folder));
    const auto report = quality::verify_installed_package_quality(folder);
    if (!report) {
        return fail("Installed library has no intact quality report");
    }
    // An intact report can still carry a rejection, so finding one is not enough.
    if (auto rejection = quality::format_quality_rejection(*report)) {
        return fail(std::move(*rejection));
    }
    if (!report->source_content_sha256) {
        return fail("Installed library quality report has no content hash");
    }
    if (*report->source_content_sha256 != identity.content_sha256) {
        return fail("Installed library content hash no longer matches its quality report");
    }
    return identity;
}

// Checks only the plan's frame: schema, package id and the presence of a migrations array. The
// entries of that array are not examined here.
Result<std::pair<json::Object, std::string>> read_migration_plan(const fs::path& staging_folder,
                                                                 std::string_view package_id) {
    const std::string bytes =
        ZARN_TRY(read_labeled_file_bounded(staging_folder / k_plan_file, k_max_plan_bytes, k_plan_file));
    std::string_view body = bytes;
    if (body.starts_with("\xEF\xBB\xBF")) {
        body.remove_prefix(3);
    }
    auto parsed = json::parse(body);
    if (!parsed) {
        return fail("Invalid {}: {}", k_plan_file, parsed.error().message);
    }
    if (parsed->kind() != json::Kind::object) {
        return fail("{} root must be an object", k_plan_file);
    }
    const json::Object& plan = parsed->as_object();
    if (!is_unsigned_one(plan.find("schema_version"))) {
        return fail("{} must use schema_version 1", k_plan_file);
    }
    // Compared without trimming, while the library.json id was trimmed when read, so stray spaces
    // around the id in the plan cause a mismatch.
    const json::Value* id = plan.find("package_id");
    if (id == nullptr || id->kind() != json::Kind::string || id->as_string() != package_id) {
        return fail("{} package_id does not match library.json", k_plan_file);
    }
    const json::Value* migrations = plan.find("migrations");
    if (migrations == nullptr || migrations->kind() != json::Kind::array) {
        return fail("{} has no migrations array", k_plan_file);
    }
    // The hash covers the file bytes as read, including a leading byte order mark that was skipped
    // for parsing. The move empties the parsed object, so the plan reference must not be used
    // after it.
    return std::pair{std::move(parsed->as_object()), hash::sha256_hex(bytes)};
}

Result<TransactionMetadata> prepare_block_package_migration(const fs::path& migrations_root,
                                                            const fs::path& scope_folder,
                                                            std::string_view scope_id,
                                                            std::string_view package_path,
                                                            std::string_view project_path) {
    // The project is validated, read and parsed before any folder is created, so a bad project
    // path or document fails without leaving a transaction behind.
    PreparedProject project;
    project.path = ZARN_TRY(validate_migration_project_path(project_path));
    const std::string bytes =
        ZARN_TRY(read_labeled_file_bounded(project.path, k_max_project_bytes, "project"));
    project.document = ZARN_TRY(parse_project_document(bytes));
    project.sha256 = hash::sha256_hex(bytes);
    const std::string token = ZARN_TRY(new_migration_token());
    const fs::path folder = migrations_root / token;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail(system_text(error));
    }
    // Both owners must exist before staging starts, since staging can fail after writing to either
    // place.
    platform::fs::OwnedFolder owned_transaction(folder);
    platform::fs::OwnedFolder owned_staging(staged_package_dir(scope_folder, token));
    auto metadata =
        stage_block_package_migration(migrations_root, scope_folder, scope_id, package_path, token, project);
    // The two folders are released together and only on success: the stored record and the staged
    // package are of use only as a pair.
    if (metadata) {
        owned_transaction.release();
        owned_staging.release();
    }
    return metadata;
}

}  // namespace zarn::app::block_packages
