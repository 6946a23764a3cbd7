#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/projects/state_documents/version_snapshots.hpp"
#include "app/records/upload_artifacts.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects::last_working_version {

inline constexpr std::uint64_t k_firmware_copy_limit_bytes = 256ull << 20;

// The existing non-empty file a manifest path names: an absolute path as it stands, a relative one
// below `build_directory` (leaving it is refused with "上传清单路径越界："). Canonical.
Result<std::filesystem::path> resolve_manifest_artifact_path(const std::filesystem::path& build_directory,
                                                             std::string_view recorded);

// The option words of an ESP32 flash_args text: every word ending in ".bin" must follow an address
// (0x...), and such pairs are left out.
Result<std::vector<std::string>> bind_flash_args_segments(std::string_view text);

// Copies the uploaded firmware of `source` (whose sealed `manifest` was verified) to
// firmware/<stem>/build below `destination_root`, laid out as a build folder of its own, then seals and
// verifies that folder. What was copied before a failure stays; the caller removes its staging folder.
Result<state_documents::FirmwareSnapshot> snapshot_firmware_artifacts(
    const std::filesystem::path& source, const std::filesystem::path& destination_root,
    const records::UploadArtifactManifest& manifest, std::string_view build_signature);

}  // namespace zarn::app::projects::last_working_version
