#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The firmware files a build left in its build folder.
namespace zarn::engine::libraries {

// Artifacts at the top of the build folder, or (only when there are none) down to four levels
// below it; ordered by kind (.hex, .bin, .uf2, .elf, .eep, flash_args), then by path key.
std::vector<std::filesystem::path> collect_firmware_artifacts(const std::filesystem::path& build_folder);

// Appends an artifact file whose path key is not in `keys` yet.
void push_firmware_artifact(const std::filesystem::path& path, std::set<std::string>& keys,
                            std::vector<std::filesystem::path>& list);

// A direct entry of the folder is a file whose name ends with the four bytes of `suffix`.
bool dir_has_file_with_suffix(const std::filesystem::path& folder, std::string_view suffix);

}  // namespace zarn::engine::libraries
