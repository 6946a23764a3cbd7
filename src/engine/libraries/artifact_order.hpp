#pragma once

#include <compare>
#include <filesystem>

namespace zarn::engine::libraries {

// Sort position of a build artifact by its final name, ASCII case ignored: ".hex" 0, ".bin" 1,
// ".uf2" 2, ".elf" 3, ".eep" 4, exactly "flash_args" 5, anything else (also no name, or a name
// that is not valid UTF-8) 9.
int artifact_kind(const std::filesystem::path& path);

// Artifact order: by `artifact_kind`, then by forward-slash text byte by byte.
std::strong_ordering compare_artifact_paths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zarn::engine::libraries
