#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/quality/gate/certified_board_package.hpp"
#include "app/records/board_packages.hpp"
#include "base/error/error.hpp"

// The installed board packages: their listing with the availability verdict of each, and removal.
namespace zarn::app::boards::package {

// "<desktop data root>/Zarn/boards".
std::filesystem::path boards_root_of(const quality::BoardPackageRoots& roots);

// The id itself, or why it cannot name a board package folder.
Result<std::string> validate_board_id(std::string_view id);

// Every installed package whose board.json has an id, in folder enumeration order, with its quality
// report re-verified, its passport re-evaluated, its core checked and whether it may be used now.
std::vector<records::BoardPackageEntry> list_custom_boards(const quality::BoardPackageRoots& roots);

// What removing a package did: the messages in order and the base FQBN its manifest named (none when
// there was no package).
struct BoardRemoval {
    std::vector<std::string> messages;
    std::optional<std::string> base_fqbn;
};

// Proves every folder of the package (board, package libraries, legacy libraries) is a real folder that
// is a direct child of its root, then removes them. A missing package fails with `require_existing`,
// else it only says so.
Result<BoardRemoval> delete_board_package(const quality::BoardPackageRoots& roots, std::string_view id,
                                          bool require_existing);

// Absent (std::nullopt) when the path does not exist; its canonical form when every ancestor is a real
// folder; an error for a link or a non-folder on the way, or a child below a missing ancestor.
Result<std::optional<std::filesystem::path>> resolve_deletion_path(const std::filesystem::path& path,
                                                                   std::string_view label);

// The compile acceleration settings file a deletion rewrites: below a proven folder, and an ordinary
// file (or none), never a link.
Result<void> check_compile_accel_settings_path(const std::filesystem::path& path);

// The three-part base FQBN of a text whose parts are identifiers without dots; none otherwise.
std::optional<std::string> canonical_base_fqbn(std::string_view text);

}  // namespace zarn::app::boards::package
