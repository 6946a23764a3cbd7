#pragma once

// An imported board package as the import leaves it: its board.json, its files, a passing quality report
// and its first passport.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zarn::testing {

// Package files as pairs of a path below the package folder and the file's text.
using PackageFiles = std::vector<std::pair<std::string, std::string>>;

// Installs board package `id` for the board `fqbn_base` in `desktop`'s boards folder, requiring the
// arduino:avr core installed in `data_root` (under `core_package`'s name). `members` are further members
// of board.json (validation profiles, smoke tests), written as given.
void install_board_package(const std::filesystem::path& desktop, const std::filesystem::path& data_root,
                           const std::string& id, const std::string& members, const PackageFiles& files,
                           const std::string& core_package = "arduino:avr",
                           const std::string& fqbn_base = "arduino:avr:uno");

}  // namespace zarn::testing
