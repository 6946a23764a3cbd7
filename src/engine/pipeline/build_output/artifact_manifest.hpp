#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/documents/build_meta.hpp"

// The firmware images a build left at the top of its build folder, identified by content.
namespace zarn::engine::pipeline {

using documents::BuildArtifactManifest;

// "<project>.ino.elf", "<project>.ino.hex", "<project>.ino.bin", in the order a primary is chosen.
std::array<std::string, 3> primary_artifact_names(std::string_view project_name);

// Every non-empty ".elf", ".hex" and ".bin" file directly in the folder (links and folders skipped),
// sorted by name, with the first primary name present as the primary. Fails with the system's texts
// for a missing folder, an unreadable listing, a non-UTF-8 name, an empty or unreadable image, or no
// primary image.
Result<BuildArtifactManifest> find_primary_sketch_artifact(const std::filesystem::path& build_folder,
                                                           std::string_view project_name);

// True while the folder still holds exactly the recorded images (names, sizes, digests, primary).
bool artifact_manifest_still_matches(const std::filesystem::path& build_folder, std::string_view project_name,
                                     const BuildArtifactManifest& recorded);

}  // namespace zarn::engine::pipeline
