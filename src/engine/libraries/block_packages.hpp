#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Arduino libraries carried in the "libraries" folder of a block library package.
namespace zarn::engine::libraries {

inline constexpr std::size_t k_max_package_library_entries = 64;

// A folder holding the files "library.json" and "zarn-blocks.json".
bool is_block_library_root(const std::filesystem::path& folder);

// The package the path is, or whose "libraries" folder holds it directly; none otherwise.
std::optional<std::filesystem::path> resolve_block_library_root(const std::filesystem::path& path);

// Whether the path is a folder; a message when it is a link or its metadata cannot be read.
std::expected<bool, std::string> reject_linked_library_folder(const std::filesystem::path& path);

// The package's library folders in name order, or the first problem as a message. A folder that
// is no package, or a package without "libraries", gives an empty list.
std::expected<std::vector<std::filesystem::path>, std::string> scan_package_arduino_libraries(
    const std::filesystem::path& folder);

}  // namespace zarn::engine::libraries
