#pragma once

#include <filesystem>
#include <string_view>

namespace zarn::app::quality {

// The two roots an installed board package spans: its folder lies in "Zarn/boards" below the desktop
// data root; the installed cores and its own libraries ("board-package-libraries") below the data root.
struct BoardPackageRoots {
    std::filesystem::path desktop_data_root;
    std::filesystem::path data_root;
};

// Whether the installed board package `package_id` may be trusted for the board `fqbn_base`: its
// board.json names both exactly, its quality report certifies its files as a board, its core
// requirement is usable, and its passport (when it has one) records no content change. Never fails:
// every error is false.
bool is_certified_board_package(const BoardPackageRoots& roots, std::string_view package_id,
                                std::string_view fqbn_base);

}  // namespace zarn::app::quality
