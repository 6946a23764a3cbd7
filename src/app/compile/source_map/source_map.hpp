#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

// The map from lines of the generated sketch to the blocks they came from, checked against the code
// a build compiles and kept beside its firmware.
namespace zarn::app::compile {

inline constexpr std::string_view k_source_map_file_name = "zarn-sourcemap.json";
inline constexpr std::size_t k_source_map_max_bytes = 8'388'608;
inline constexpr std::size_t k_source_map_max_mappings = 200'000;

// Checks that the map describes exactly `code` (digest, file, line count, every mapping) and gives
// its normalised text: two-space indented JSON with every object's members in key order, every
// member kept. No map, or only white space, gives none. The first broken rule is the error.
Result<std::optional<std::string>> normalize_compile_sourcemap(
    std::string_view code, const std::optional<std::string>& source_map_json);

// Writes the normalised map as "zarn-sourcemap.json" in the build folder, replacing an earlier one
// only once the new text is complete on disk; its path. No map writes nothing.
Result<std::optional<std::filesystem::path>> save_compile_sourcemap(
    const std::filesystem::path& build_dir, const std::optional<std::string>& normalised);

}  // namespace zarn::app::compile
