#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error/error.hpp"

// Strict path questions for build evidence: links are never followed into, and every answer that
// names a path names its canonical form. Failures read as "nothing".
namespace zarn::engine::build_services {

// The type of the entry itself (a final link is reported as a link); none when it cannot be examined,
// not_found when it does not exist.
std::filesystem::file_type own_type(const std::filesystem::path& path);

// The canonical path of a folder that is itself no link.
std::optional<std::filesystem::path> canonical_real_directory(const std::filesystem::path& path);

// A working-folder text (trimmed, then unquoted) as a real folder: empty means `base`, a relative
// text lies below `base`.
std::optional<std::filesystem::path> resolve_relative_to_base(std::string_view text,
                                                              const std::filesystem::path& base);

// The canonical path of an ordinary file that is itself no link or folder.
std::optional<std::filesystem::path> existing_ordinary_path(const std::filesystem::path& path);

// An absolute path rebuilt from its canonical parent and its file name (the file need not exist);
// `label` starts the messages.
Result<std::filesystem::path> require_path_parts(const std::filesystem::path& path, std::string_view label);

}  // namespace zarn::engine::build_services
