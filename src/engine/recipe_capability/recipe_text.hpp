#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/text/utf8.hpp"

// Exact text operations shared by the recipe capability checks: command lines of the compile
// database, response-file contents and expanded recipes. None touches the file system.
namespace zarn::engine::recipe_capability {

using text::trim_white_space;
bool is_blank(std::string_view text);
bool starts_with_white_space(std::string_view text);
bool ends_with_white_space(std::string_view text);
std::string ascii_lower(std::string_view text);

// Splits at whitespace outside quotes. Escape mode (response files) lets a backslash escape a double
// quote outside quotes too; without it Windows paths keep their backslashes.
Result<std::vector<std::string>> tokenize_command_line(std::string_view text, bool escape_mode);

// Lexical forward-slash form against `base`; none for an empty path, a NUL or a climb above the root.
std::optional<std::string> normalize_recipe_path(std::string_view base, std::string_view raw);
bool is_absolute_recipe_path(std::string_view text);
// Drive paths compare case-insensitively; every other path is its own key.
std::string recipe_path_key(std::string_view normalized);
std::string recipe_file_name(std::string_view path);
// The path an "@" token names.
std::optional<std::string> response_file_reference(std::string_view token);

}  // namespace zarn::engine::recipe_capability
