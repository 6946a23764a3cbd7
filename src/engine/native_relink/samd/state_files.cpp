/*
 * Guards the reading, writing and removal of the manifest, source backup and dirty marker of a
 * SAMD build. Paths are first tied to one resolved state root, then contents are checked by
 * digest: the manifest names the hash of its source backup, and the marker names the hash of the
 * manifest it started from. A commit writes the backup before the manifest, and a transaction
 * prepares a marker, writes it, advances it and finally removes it. Errors from the file layer and
 * the shared AVR helpers are converted to SAMD errors on the way out.
 */
#include "engine/native_relink/samd/state_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "engine/documents/native_relink_manifest.hpp"
#include "engine/native_relink/avr/dirty_marker.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/avr/state_files.hpp"
#include "engine/native_relink/samd/baseline.hpp"
#include "engine/native_relink/samd/file_identities.hpp"
#include "engine/native_relink/samd/manifest_check.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/path_guard.hpp"

namespace zarn::engine::native_relink::samd {

namespace fs = std::filesystem;
using documents::SamdDirtyMarker;
using documents::SamdNativeRelinkManifest;
using Kind = SamdNativeRelinkErrorKind;

namespace {

// The stages check_samd_dirty_marker accepts. Writing a marker does not consult this list, so a
// stage name passed to advance_samd_dirty_marker has to stand here too, or the retained marker is
// later refused as not bound.
constexpr std::array<std::string_view, 7> k_stages = {
    "prepared", "compile", "link", "objcopy", "size", "commit-outputs", "commit-manifest"};

// The file layer's error is converted twice, first to the AVR gate's error and then to the SAMD
// one, so both routes classify a failed write from the same mapping.
SamdResult<void> commit_state_file(const fs::path& path, std::string_view bytes) {
    if (auto written = platform::fs::commit_file_atomically(path, bytes); !written) {
        return std::unexpected(samd_error_of(avr::gate_error_of(std::move(written).error())));
    }
    return {};
}

// The bytes of a state file that must be an ordinary file of 1 byte to `max_bytes`.
SamdResult<std::string> read_state_file(const fs::path& path, std::size_t max_bytes, std::string_view label) {
    struct stat status {};
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        return refuse(Kind::MissingFile, fmt::format("{} is missing: {}", label, path.string()));
    }
    // Type and size are settled before the content is read. An empty file and one of max_bytes + 1
    // bytes are both refused here as UnsafeFilesystemEntry, while one of exactly max_bytes passes.
    if (!S_ISREG(status.st_mode) || status.st_size == 0 ||
        static_cast<std::size_t>(status.st_size) > max_bytes) {
        return refuse(Kind::UnsafeFilesystemEntry, fmt::format("{} is not a bounded ordinary file", label));
    }
    // The limit is passed to the read as well, because the file can grow or be replaced after the
    // look above. A failure at this point is reported as MissingFile, with the reader's message
    // telling the actual cause.
    auto bytes = platform::fs::read_regular_file_bounded(path, max_bytes);
    if (!bytes) {
        return refuse(Kind::MissingFile, fmt::format("cannot read {}: {}", label, bytes.error().message));
    }
    return *std::move(bytes);
}

// A state file must be a plainly named direct child of the state root, which is `root_key`.
SamdResult<void> check_state_file_place(const fs::path& file, std::string_view root_key) {
    // The spelling is checked before the parent is resolved. Resolving first would hide a parent
    // traversal: root/sub/../x.ino ends up directly in the root and would pass the comparison
    // below.
    ZARN_TRY(check_lexical_path(file.string()));
    if (!file.has_parent_path()) {
        return refuse(Kind::InvalidPath, "state file has no parent");
    }
    // Both sides of the comparison are keys of resolved folders, so another spelling of the root,
    // such as one with an inner "." component, still matches. The parent has to exist, since a
    // missing folder fails to resolve.
    const fs::path parent = ZARN_TRY(resolve_managed_directory(file.parent_path()));
    if (samd_path_key(parent) != root_key) {
        return refuse(Kind::InvalidPath, "state files must be direct children of the managed state root");
    }
    // The encoding is checked ahead of the general name rule so that a name with a stray 0xFF byte
    // gets its own message.
    const std::string name = file.filename().string();
    if (!text::is_valid_utf8(name)) {
        return refuse(Kind::InvalidPath, "state file name is not UTF-8");
    }
    if (!platform::fs::is_safe_file_name(name)) {
        return refuse(Kind::InvalidPath, "state file name is unsafe");
    }
    return {};
}

}  // namespace

// Resolves the root once and holds both files against its key. The files themselves need not exist
// yet, which lets a first commit use the same check.
SamdResult<fs::path> check_samd_state_files(const fs::path& state_root, const fs::path& manifest_path,
                                            const fs::path& source_backup_path) {
    const fs::path root = ZARN_TRY(resolve_managed_directory(state_root));
    const std::string root_key = samd_path_key(root);
    for (const fs::path* file : {&manifest_path, &source_backup_path}) {
        ZARN_TRY(check_state_file_place(*file, root_key));
    }
    // One path given for both would make a commit write the manifest over the backup it has just
    // stored.
    if (samd_path_key(manifest_path) == samd_path_key(source_backup_path)) {
        return refuse(Kind::InvalidPath, "manifest and source backup must be different files");
    }
    return root;
}

SamdResult<std::pair<SamdNativeRelinkManifest, std::string>> read_samd_manifest(const fs::path& path) {
    // The digest returned below is taken from these bytes as read, not from a new serialization of
    // the parsed manifest. It can therefore go into a dirty marker, whose check hashes the
    // manifest file in the same way.
    const std::string bytes =
        ZARN_TRY(read_state_file(path, documents::k_native_relink_manifest_max_bytes, "SAMD manifest"));
    auto manifest = documents::deserialize_samd_native_relink_manifest(bytes);
    if (!manifest) {
        return refuse(Kind::InvalidManifest, "cannot parse SAMD manifest: " + manifest.error().message);
    }
    ZARN_TRY(check_samd_manifest(*manifest));
    return std::pair{*std::move(manifest), hash::sha256_hex(bytes)};
}

// Does its checks in order of reach: the manifest alone, the paths, the source against the
// manifest, and last the build environment. Nothing is written until these have passed.
SamdResult<void> commit_samd_manifest(const SamdNativeRelinkManifest& manifest,
                                      const SamdReleaseInputs& inputs, const fs::path& state_root,
                                      const fs::path& manifest_path, const fs::path& source_backup_path,
                                      std::string_view source) {
    ZARN_TRY(check_samd_manifest(manifest));
    const fs::path root = ZARN_TRY(check_samd_state_files(state_root, manifest_path, source_backup_path));
    // The manifest records the backup by bare file name and digest, so the folder, the name and
    // the source bytes are each compared. A correct source under another name is refused just like
    // changed bytes under the right name.
    const auto folder = resolve_managed_directory(source_backup_path.parent_path());
    const std::string name = source_backup_path.filename().string();
    if (!folder || samd_path_key(*folder) != samd_path_key(root) || !text::is_valid_utf8(name) ||
        name != manifest.source.backup_file_name || hash::sha256_hex(source) != manifest.source.raw_sha256) {
        return refuse(Kind::InvalidManifest, "source backup path or bytes differ from captured baseline");
    }
    ZARN_TRY(verify_samd_build_environment(manifest, inputs));
    // The backup goes first, so that a new manifest does not appear before the source it names. If
    // a later step fails, the new backup stays on disk and the manifest is not replaced by this
    // call, unless its own write reports the failure.
    ZARN_TRY(commit_state_file(source_backup_path, source));
    // The backup write may race a change of the build: the manifest only describes a build still intact.
    ZARN_TRY(verify_samd_build_environment(manifest, inputs));
    return commit_state_file(manifest_path, json::serialize(manifest, json::Layout::pretty));
}

// The removal and its order come from the AVR helper; from_gate only carries its outcome over into
// a SAMD result.
SamdResult<void> remove_samd_state_files(const fs::path& manifest_path, const fs::path& source_backup_path) {
    return from_gate(avr::remove_state_file_pair(manifest_path, source_backup_path));
}

SamdResult<fs::path> samd_dirty_marker_path(const fs::path& manifest_path) {
    return from_gate(avr::dirty_marker_path(manifest_path));
}

// Builds the value without writing it; the caller stores it with write_samd_dirty_marker. The
// initialisers are positional and follow the marker's field order. The run id and digest are taken
// as given, but check_samd_dirty_marker later wants an id of 1 to 160 bytes and a well-formed
// SHA-256 hex string.
SamdDirtyMarker prepared_samd_dirty_marker(std::string run_id, std::string manifest_sha256) {
    return SamdDirtyMarker{1,
                           std::string(k_samd_engine_contract),
                           std::move(run_id),
                           std::move(manifest_sha256),
                           "prepared",
                           avr::unix_time_ms()};
}

// The whole marker is replaced atomically at each write, so a reader does not meet half of an old
// stage and half of a new one.
SamdResult<void> write_samd_dirty_marker(const fs::path& marker_path, const SamdDirtyMarker& marker) {
    return commit_state_file(marker_path, json::serialize(marker, json::Layout::pretty));
}

SamdResult<void> advance_samd_dirty_marker(const fs::path& marker_path, SamdDirtyMarker& marker,
                                           std::string_view stage) {
    // The caller's marker changes before the write. After a failed write it already holds the new
    // stage, while the file may still show the previous one.
    marker.stage = stage;
    return write_samd_dirty_marker(marker_path, marker);
}

// Works from the inside out: the marker must parse, then its fields must be plausible, then its
// digest must match the manifest on disk. Both files go through read_state_file, so an absent
// manifest is refused as well.
SamdResult<void> check_samd_dirty_marker(const fs::path& marker_path, const fs::path& manifest_path) {
    const std::string bytes = ZARN_TRY(
        read_state_file(marker_path, documents::k_dirty_marker_max_bytes, "retained SAMD dirty marker"));
    auto marker = documents::deserialize_samd_dirty_marker(bytes);
    if (!marker) {
        return refuse(Kind::InvalidManifest,
                      "retained SAMD dirty marker is invalid: " + marker.error().message);
    }
    // The fields must fit what prepared_samd_dirty_marker fills in: schema version 1, this
    // engine's contract, a known stage and a nonzero start time. A run id of 160 bytes is accepted
    // and one of 161 is refused.
    const bool bound = !marker->run_id.empty() && marker->run_id.size() <= 160 &&
                       marker->schema_version == 1 && marker->engine_contract == k_samd_engine_contract &&
                       hash::is_sha256_hex(marker->previous_manifest_sha256) &&
                       std::ranges::find(k_stages, marker->stage) != k_stages.end() &&
                       marker->started_unix_ms != 0;
    if (!bound) {
        return refuse(Kind::InvalidManifest,
                      "retained SAMD dirty marker is not bound to this engine transaction");
    }
    const auto manifest =
        ZARN_TRY(read_state_file(manifest_path, documents::k_native_relink_manifest_max_bytes,
                                 "SAMD manifest beside the dirty marker"));
    // The manifest is hashed without being parsed, so a change of a single byte, even in its
    // whitespace, breaks the binding. A marker left behind after a different manifest was
    // committed fails here too, because advancing the stage keeps the earlier digest.
    if (hash::sha256_hex(manifest) != marker->previous_manifest_sha256) {
        return refuse(Kind::InvalidManifest,
                      "retained SAMD dirty marker is not bound to the committed manifest");
    }
    return {};
}

// Takes the manifest's path, not the marker's, and derives the marker's place in the same way as
// the writing side can through samd_dirty_marker_path.
SamdResult<void> remove_samd_dirty_marker(const fs::path& manifest_path) {
    const fs::path marker = ZARN_TRY(samd_dirty_marker_path(manifest_path));
    return from_gate(avr::remove_state_file(marker));
}

}  // namespace zarn::engine::native_relink::samd
