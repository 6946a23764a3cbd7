#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::app::boards::package {

// The data root's folder of the libraries that board packages bring.
inline constexpr std::string_view k_package_libraries_folder = "board-package-libraries";

// Where an import reads and writes: the boards root ("<desktop data root>/Zarn/boards") and the data
// root whose "board-package-libraries" folder takes the package's own libraries and whose "packages"
// tree holds the installed cores.
struct BoardImportRoots {
    std::filesystem::path boards_root;
    std::filesystem::path data_root;
};

// Installs the board package of a ZIP archive in one transaction: archive check, extraction into
// "_temp_<uuid>", package folder (`subdirectory` names it inside the archive when given), quality
// report, package libraries, report and first passport, then the swap into place with backups that a
// failure restores. Answers the import result as compact JSON text. Nothing of a failed import is
// left behind, and an installed board of the same id stays as it was.
Result<std::string> import_board_archive(const BoardImportRoots& roots, const std::filesystem::path& archive,
                                         const std::optional<std::string>& subdirectory);

// Moves the staged board (and its staged libraries) into place, keeping what was there aside until
// the new package stands; a failed step puts the old folders back.
Result<void> replace_installed_board(const std::filesystem::path& staged_board,
                                     const std::filesystem::path& board_target,
                                     const std::optional<std::filesystem::path>& staged_libraries,
                                     const std::filesystem::path& library_target);

// Renames a folder; across file systems it copies the tree and removes the source.
Result<void> move_directory(const std::filesystem::path& source, const std::filesystem::path& destination);

// "<prefix><uuid>": a fresh random name for a staging or backup folder.
Result<std::string> unique_folder_name(std::string_view prefix);

}  // namespace zarn::app::boards::package
