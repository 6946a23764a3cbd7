#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::platform::fs {

// Where the per-user private temporary folder lives: "zarn" in the runtime folder when one is given
// (an absolute path), else "/tmp/zarn-<uid>".
std::filesystem::path private_temp_root_path(std::optional<std::string_view> runtime_dir, uid_t uid);

// Accepts only a real folder (no link) owned by `uid` that no one else may enter.
Result<void> check_private_folder(const std::filesystem::path& path, const struct stat& status, uid_t uid);

// Where this process's private temporary folder is, made or not: $XDG_RUNTIME_DIR when that folder exists.
std::filesystem::path private_temp_root_location();

// Creates the private temporary folder (0700) when missing and checks it; every temporary folder of
// the program lives below it. Uses $XDG_RUNTIME_DIR when that folder exists.
Result<std::filesystem::path> private_temp_root();

// The same for an explicit location: creates `path` (0700) when missing, then checks it.
Result<std::filesystem::path> ensure_private_folder(const std::filesystem::path& path, uid_t uid);

}  // namespace zarn::platform::fs
