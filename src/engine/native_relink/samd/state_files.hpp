#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "engine/documents/dirty_marker.hpp"
#include "engine/documents/samd_native_relink_manifest.hpp"
#include "engine/native_relink/samd/release_inputs.hpp"
#include "engine/native_relink/samd/samd_error.hpp"

// The SAMD state files beside a build: the manifest, the source backup and the dirty marker a
// transaction keeps while it changes the build folder.
namespace zarn::engine::native_relink::samd {

// The canonical state folder, an ordinary folder, when the manifest and its source backup are two safe
// file names directly in it.
SamdResult<std::filesystem::path> check_samd_state_files(const std::filesystem::path& state_root,
                                                         const std::filesystem::path& manifest_path,
                                                         const std::filesystem::path& source_backup_path);

// The validated manifest of an ordinary file of at most 1 MiB, and the SHA-256 of its bytes.
SamdResult<std::pair<documents::SamdNativeRelinkManifest, std::string>> read_samd_manifest(
    const std::filesystem::path& path);

// Writes the source backup, then the manifest, each atomically, once the manifest is valid, the backup
// is the one it names and the build is still the environment it describes, before and after the backup.
SamdResult<void> commit_samd_manifest(const documents::SamdNativeRelinkManifest& manifest,
                                      const SamdReleaseInputs& inputs,
                                      const std::filesystem::path& state_root,
                                      const std::filesystem::path& manifest_path,
                                      const std::filesystem::path& source_backup_path,
                                      std::string_view source);

// Removes the source backup, then the manifest; absent files count as removed.
SamdResult<void> remove_samd_state_files(const std::filesystem::path& manifest_path,
                                         const std::filesystem::path& source_backup_path);

// "<manifest file name>.dirty" beside the manifest.
SamdResult<std::filesystem::path> samd_dirty_marker_path(const std::filesystem::path& manifest_path);

// A "prepared" marker of a transaction starting from the manifest with the given digest.
documents::SamdDirtyMarker prepared_samd_dirty_marker(std::string run_id, std::string manifest_sha256);

SamdResult<void> write_samd_dirty_marker(const std::filesystem::path& marker_path,
                                         const documents::SamdDirtyMarker& marker);

// Sets the marker's stage and rewrites it.
SamdResult<void> advance_samd_dirty_marker(const std::filesystem::path& marker_path,
                                           documents::SamdDirtyMarker& marker, std::string_view stage);

// Nothing when the marker is a valid SAMD marker bound to the exact bytes of the manifest beside it;
// the reason it cannot be trusted otherwise.
SamdResult<void> check_samd_dirty_marker(const std::filesystem::path& marker_path,
                                         const std::filesystem::path& manifest_path);

// Removes the marker of the manifest; an absent one counts as removed.
SamdResult<void> remove_samd_dirty_marker(const std::filesystem::path& manifest_path);

}  // namespace zarn::engine::native_relink::samd
