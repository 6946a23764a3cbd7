#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/documents/native_relink_manifest.hpp"
#include "engine/native_relink/avr/state_files.hpp"

// Reading and committing the manifest: a manifest on disk always describes a sealed build folder and
// a source backup that holds exactly the bytes it names.
namespace zarn::engine::native_relink::avr {

// The pretty JSON text every manifest file holds.
std::string serialize_native_relink_manifest(const documents::NativeRelinkManifest& manifest);

// The validated manifest of an ordinary file of at most 1 MiB, and the SHA-256 of its bytes.
GateResult<std::pair<documents::NativeRelinkManifest, std::string>> read_native_relink_manifest(
    const std::filesystem::path& path);

// The top-level members two manifests differ in (the toolchain generation and the last source left out),
// sorted, at most 12, joined by ","; "unknown" when none is left.
std::string manifest_difference_sections(const documents::NativeRelinkManifest& committed,
                                         const documents::NativeRelinkManifest& current);

// Writes the source backup, seals the build (sweeps upload-only artifacts from the build folder and
// proves its files still match the manifest), then moves the manifest into place; a failed seal takes
// the new backup away again. The manifest's bytes and the build's hashing are taken while the backup is
// written; nothing of the manifest is visible before the backup is durable and the seal holds.
GateResult<void> commit_native_relink_manifest(const documents::NativeRelinkManifest& manifest,
                                               const std::filesystem::path& manifest_path,
                                               const std::filesystem::path& source_backup_path,
                                               std::string_view source_bytes);

}  // namespace zarn::engine::native_relink::avr
