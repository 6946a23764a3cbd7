/*
 * Seals the artifacts of a build folder into a JSON manifest and later checks that the folder
 * still matches it. Sealing collects the records, installs the file and reads it back through the
 * same reader that verification uses. Verification compares the schema, board and signature of the
 * stored manifest first, then collects the folder again and compares partition definition and
 * artifacts. The manifest file is the one thing that links the two calls, so a folder must be
 * sealed before it can be verified.
 */
#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/observation/upload_artifacts/upload_artifact_collection.hpp"
#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::app::observation {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Applies to the size seen on disk and again to the read itself, so a file that grows in between
// is still bounded. Exactly 1 MiB passes.
constexpr std::uintmax_t k_manifest_limit = 1024 * 1024;

// Trimming serves the emptiness test alone. The signature is stored and compared with its white
// space, so " sig " and "sig" differ.
Result<void> check_signature(std::string_view build_signature) {
    if (text::trim_white_space(build_signature).empty()) {
        return fail("{}build signature is empty; artifacts cannot be trusted", k_blocked);
    }
    return {};
}

// `status` must describe the path itself and not the target of a link, or the link test could not
// succeed.
bool is_directory_or_link(const struct stat& status) {
    return S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode);
}

// Writes the bytes to a fresh temporary file beside the manifest and moves it over the manifest. The old
// manifest stays in place until the new one replaces it.
Result<void> install_manifest(const fs::path& build_folder, std::string_view bytes) {
    const fs::path manifest = build_folder / k_upload_artifact_manifest_name;
    const uuid::Uuid unique = ZARN_TRY(uuid::random_uuid_v4());
    // The random part keeps two sealings of the same folder from sharing a temporary name.
    const std::string temp_name =
        fmt::format("{}.tmp-{}", k_upload_artifact_manifest_name, uuid::to_hyphenated_text(unique));
    const fs::path temp_path = build_folder / temp_name;
    // The temporary file lies in the build folder itself, so the later move stays within one
    // directory and needs no copy between file systems.
    auto temp = platform::fs::TempFile::create(build_folder, temp_name);
    if (!temp) {
        return fail("Cannot create temporary upload artifact manifest {}: {}", temp_path.string(),
                    temp.error().text());
    }
    if (auto written = platform::fs::write_all(temp->file(), bytes); !written) {
        return fail("Cannot write temporary upload artifact manifest {}: {}", temp_path.string(),
                    written.error().text());
    }
    // The bytes must reach the disk before the move. Otherwise a crash could leave the manifest
    // name pointing at a file whose content was not yet written.
    if (auto synced = platform::fs::sync(temp->file()); !synced) {
        return fail("Cannot flush temporary upload artifact manifest {}: {}", temp_path.string(),
                    synced.error().text());
    }
    // This comes before the move, which is told to replace what it finds. A first sealing has no
    // manifest to inspect and goes straight on.
    if (disk::exists(manifest)) {
        struct stat own {};
        if (disk::look(manifest.c_str(), own) != 0) {
            return fail("Cannot inspect existing upload artifact manifest {}: {}", manifest.string(),
                        platform::fs::SystemError{errno}.text());
        }
        if (is_directory_or_link(own)) {
            return fail("Refusing to replace non-regular upload artifact manifest: {}", manifest.string());
        }
    }
    if (auto moved =
            temp->move_into_place(k_upload_artifact_manifest_name, platform::fs::ExistingFile::replace);
        !moved) {
        return fail("Cannot install upload artifact manifest {}: {}", manifest.string(),
                    moved.error().text());
    }
    temp->release();
    return {};
}

// Two absent definitions count as equal, as in an AVR build. Paths are compared before digests, so
// a digest message speaks of the same file on both sides.
Result<void> compare_partition_definitions(const std::optional<PartitionDefinitionRecord>& stored,
                                           const std::optional<PartitionDefinitionRecord>& current) {
    if (!stored && !current) {
        return {};
    }
    if (!stored || !current) {
        return fail("{}artifact manifest partition definition presence does not match the selected target",
                    k_blocked);
    }
    if (stored->path != current->path) {
        return fail("{}selected partition definition path mismatch (manifest {}, current {})", k_blocked,
                    stored->path, current->path);
    }
    if (stored->sha256 != current->sha256) {
        return fail("{}selected partition definition SHA-256 mismatch for {} (manifest {}, current {})",
                    k_blocked, current->path, stored->sha256, current->sha256);
    }
    return {};
}

using ArtifactIdentity = std::tuple<std::string, std::string, std::optional<std::string>>;

// Size and digest are left out on purpose of the identity: a changed file is still the same
// artifact and gets the more exact size or digest message below.
ArtifactIdentity identity_of(const UploadArtifactRecord& record) {
    return {record.role, record.path, record.flash_address};
}

// An AVR image reads "avr-application:Blink.ino.hex@not-applicable", an ESP32 one ends in its burn
// address.
std::string identity_text(const ArtifactIdentity& identity) {
    const auto& [role, path, address] = identity;
    return fmt::format("{}:{}@{}", role, path, address.value_or("not-applicable"));
}

// Lists what `from` has and `lacking` has not. The caller uses it in both directions: current
// without stored is "missing" from the manifest, stored without current is "stale".
std::string identity_list(const std::set<ArtifactIdentity>& from, const std::set<ArtifactIdentity>& lacking) {
    std::vector<std::string> texts;
    for (const ArtifactIdentity& identity : from) {
        if (!lacking.contains(identity)) {
            texts.push_back(identity_text(identity));
        }
    }
    return fmt::format("{}", fmt::join(texts, ", "));
}

Result<void> compare_upload_artifact_sets(const std::vector<UploadArtifactRecord>& stored,
                                          const std::vector<UploadArtifactRecord>& current) {
    std::set<ArtifactIdentity> stored_set;
    std::set<ArtifactIdentity> current_set;
    std::ranges::transform(stored, std::inserter(stored_set, stored_set.end()), identity_of);
    std::ranges::transform(current, std::inserter(current_set, current_set.end()), identity_of);
    // The sets drop duplicates, so the list lengths are compared too: two equal records against
    // one give equal sets, but 2 differs from 1.
    if (stored.size() != current.size() || stored_set != current_set) {
        return fail("{}artifact manifest role/path/address set mismatch (missing [{}], stale [{}])",
                    k_blocked, identity_list(current_set, stored_set),
                    identity_list(stored_set, current_set));
    }
    for (const UploadArtifactRecord& record : stored) {
        // The result is used without an end check because the equal sets above prove that each
        // stored identity occurs in `current`. Moving this loop before that test would break it.
        const auto found = std::ranges::find(current, identity_of(record), identity_of);
        // Size goes before digest, so an appended byte is reported as a size change; a byte
        // replaced in place keeps the size and is caught by the digest.
        if (found->size != record.size) {
            return fail("{}artifact size mismatch for {} ({}) (manifest {}, current {})", k_blocked,
                        record.path, record.role, record.size, found->size);
        }
        if (found->sha256 != record.sha256) {
            return fail("{}artifact SHA-256 mismatch for {} ({}) (manifest {}, current {})", k_blocked,
                        record.path, record.role, record.sha256, found->sha256);
        }
    }
    return {};
}

}  // namespace

Result<fs::path> seal_upload_artifact_manifest(const fs::path& build_folder,
                                               const engine::fqbn::BoardTarget& board,
                                               std::string_view build_signature) {
    // The signature and the board are checked before the folder is read, and the collection is
    // complete before anything is written. A failure in these steps leaves an earlier manifest as
    // it was.
    ZARN_TRY(check_signature(build_signature));
    const std::string canonical = ZARN_TRY(canonical_upload_fqbn(board));
    CollectedUploadArtifacts collected = ZARN_TRY(collect_upload_artifacts(build_folder, board));
    const UploadArtifactManifest manifest{
        k_upload_artifact_manifest_schema, canonical, std::string(build_signature),
        std::move(collected.partition_definition), std::move(collected.artifacts)};
    ZARN_TRY(install_manifest(build_folder, json::serialize(manifest, json::Layout::pretty)));
    const fs::path path = build_folder / k_upload_artifact_manifest_name;
    // Reading back applies the limits and strict parsing of verification, so a manifest too large
    // to verify already fails here.
    const UploadArtifactManifest installed = ZARN_TRY(read_upload_artifact_manifest(build_folder));
    // A manifest that reads back differently is removed, so it cannot pass for a sealed one later.
    // The result of the removal is dropped because the sealing fails either way.
    if (!(installed == manifest)) {
        (void)clear_upload_artifact_manifest(build_folder);
        return fail("Cannot verify installed upload artifact manifest at {}", path.string());
    }
    return path;
}

Result<UploadArtifactManifest> read_upload_artifact_manifest(const fs::path& build_folder) {
    const fs::path path = build_folder / k_upload_artifact_manifest_name;
    struct stat status {};
    if (disk::look(path.c_str(), status) != 0) {
        return fail("{}required artifact manifest is missing or unreadable at {}: {}", k_blocked,
                    path.string(), platform::fs::SystemError{errno}.text());
    }
    if (is_directory_or_link(status)) {
        return fail("{}artifact manifest is not a regular file: {}", k_blocked, path.string());
    }
    // A pipe or device gets size 0 and is refused here, before an attempt to open it.
    const std::uint64_t size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
    if (size == 0 || size > k_manifest_limit) {
        return fail("{}artifact manifest size {} is invalid: {}", k_blocked, size, path.string());
    }
    auto bytes = platform::fs::read_regular_file_bounded(path, k_manifest_limit);
    if (!bytes) {
        return fail("{}cannot read artifact manifest {}: {}", k_blocked, path.string(),
                    bytes.error().message);
    }
    // Parsing is strict about fields, but the schema number is passed on unchecked; verification
    // compares it.
    auto manifest = json::read_document<UploadArtifactManifest>(*bytes);
    if (!manifest) {
        return fail("{}artifact manifest JSON is invalid at {}: {}", k_blocked, path.string(),
                    manifest.error().message);
    }
    return std::move(*manifest);
}

Result<void> clear_upload_artifact_manifest(const fs::path& build_folder) {
    const fs::path path = build_folder / k_upload_artifact_manifest_name;
    struct stat status {};
    if (disk::look(path.c_str(), status) != 0) {
        // ENOENT means there is no manifest, ENOTDIR that a part of the folder path is not a
        // directory. In both cases there is nothing to remove, which counts as success.
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        return fail("Upload artifact manifest cannot be inspected at {}: {}", path.string(),
                    platform::fs::SystemError{errno}.text());
    }
    if (is_directory_or_link(status)) {
        return fail("Upload artifact manifest path is not a regular file: {}", path.string());
    }
    // `remove` returns false without an error when the file has vanished since the look above;
    // that counts as cleared.
    if (std::error_code error; !fs::remove(path, error) && error) {
        return fail("Upload artifact manifest cannot be invalidated at {}: {}", path.string(),
                    error.message());
    }
    return {};
}

// Text comparisons go first because collecting the folder hashes its files. The order also decides
// the message: with another board selected, the FQBN is reported even if images changed as well.
Result<void> verify_upload_artifact_manifest(const fs::path& build_folder,
                                             const engine::fqbn::BoardTarget& board,
                                             std::string_view build_signature) {
    ZARN_TRY(check_signature(build_signature));
    const std::string canonical = ZARN_TRY(canonical_upload_fqbn(board));
    const UploadArtifactManifest stored = ZARN_TRY(read_upload_artifact_manifest(build_folder));
    // The schema is tested before other fields are used, since their meaning depends on it.
    if (stored.schema_version != k_upload_artifact_manifest_schema) {
        return fail("{}artifact manifest schema {} is unsupported (expected {})", k_blocked,
                    stored.schema_version, k_upload_artifact_manifest_schema);
    }
    if (stored.canonical_fqbn != canonical) {
        return fail("{}artifact manifest FQBN mismatch (built for '{}', selected '{}')", k_blocked,
                    stored.canonical_fqbn, canonical);
    }
    if (stored.build_signature != build_signature) {
        return fail("{}artifact manifest build signature mismatch (manifest {}, current {})", k_blocked,
                    stored.build_signature, build_signature);
    }
    // Runs the same collection as sealing, so both sides are built by the same rules. If it fails,
    // its own error is returned and nothing is compared.
    const CollectedUploadArtifacts current = ZARN_TRY(collect_upload_artifacts(build_folder, board));
    ZARN_TRY(compare_partition_definitions(stored.partition_definition, current.partition_definition));
    return compare_upload_artifact_sets(stored.artifacts, current.artifacts);
}

}  // namespace zarn::app::observation
