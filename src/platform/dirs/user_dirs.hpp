#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::platform::dirs {

// The folder that a user-dirs.dirs text assigns to `key` (such as "XDG_DOCUMENTS_DIR"): a quoted
// "$HOME/..." or absolute path, the last assignment winning; none when absent or malformed.
std::optional<std::filesystem::path> parse_user_dirs_entry(std::string_view text, std::string_view key,
                                                           const std::filesystem::path& home);

// An XDG base folder: the variable's value when it is an absolute path, else `home` joined with
// `fallback` (relative values are invalid by the XDG rules and ignored).
std::filesystem::path xdg_base_dir(std::optional<std::string_view> value, const std::filesystem::path& home,
                                   std::string_view fallback);

// The documents folder from a user-dirs.dirs text (none when the file is missing), else ~/Documents.
std::filesystem::path documents_dir_from(std::optional<std::string_view> user_dirs_text,
                                         const std::filesystem::path& home);

// $HOME when absolute, else the home folder of the user's password entry.
Result<std::filesystem::path> home_dir();

// $XDG_DATA_HOME, else ~/.local/share.
Result<std::filesystem::path> data_home();

// $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> config_home();

// XDG_DOCUMENTS_DIR of <config home>/user-dirs.dirs, else ~/Documents. The folder may not exist.
Result<std::filesystem::path> documents_dir();

}  // namespace zarn::platform::dirs
