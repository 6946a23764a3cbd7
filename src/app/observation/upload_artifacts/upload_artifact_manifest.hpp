#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/observation/upload_artifacts/upload_artifact_files.hpp"

namespace zarn::app::observation {

// The upload artifact gate: ".zarn-upload-artifacts.json" in a build folder seals the exact artifact set
// of a finished build (sizes, SHA-256 digests, burn addresses) for one canonical FQBN and build
// signature. Verifying re-collects the folder and compares; any change to a listed artifact, to
// flash_args, partitions.csv or build.options.json, or to the FQBN or signature fails until the next
// sealing.

inline constexpr std::string_view k_upload_artifact_manifest_name = ".zarn-upload-artifacts.json";
inline constexpr std::uint32_t k_upload_artifact_manifest_schema = 1;

// Collects the folder, writes the manifest beside it through a temporary file, reads it back and
// compares; the path of the installed manifest.
Result<std::filesystem::path> seal_upload_artifact_manifest(const std::filesystem::path& build_folder,
                                                            const engine::fqbn::BoardTarget& board,
                                                            std::string_view build_signature);

// Nothing when the sealed manifest matches the folder, the FQBN and the signature.
Result<void> verify_upload_artifact_manifest(const std::filesystem::path& build_folder,
                                             const engine::fqbn::BoardTarget& board,
                                             std::string_view build_signature);

// The manifest as stored (a regular file of 1 byte to 1 MiB, read strictly).
Result<UploadArtifactManifest> read_upload_artifact_manifest(const std::filesystem::path& build_folder);

// Removes the manifest; a folder without one is fine, anything but a regular file is left alone.
Result<void> clear_upload_artifact_manifest(const std::filesystem::path& build_folder);

}  // namespace zarn::app::observation
