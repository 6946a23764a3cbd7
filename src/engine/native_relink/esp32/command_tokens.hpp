#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/native_relink/esp32/relink_error.hpp"

// Which argument tokens of a compile or link command name a given file. Tokens are resolved
// against the command's working folder and canonicalised through the file system, so a token
// counts only when it names an existing file.
namespace zarn::engine::native_relink::esp32 {

// One path token of a compile-database command as a path: surrounding white space, then every
// surrounding double quote, then every surrounding single quote removed; a relative token is
// joined to `base` as it stands. An empty remainder is an InvalidCcdb error. Touches no file.
std::expected<std::filesystem::path, Esp32LibraryRelinkError> check_ccdb_path_token(
    std::string_view token, const std::filesystem::path& base);

// How many tokens name the source: option tokens (leading "-") and tokens whose extension differs
// from `source_extension` (ASCII case ignored) are passed over. No extension given, none counts.
std::size_t count_source_token_matches(const std::vector<std::string>& tokens,
                                       const std::filesystem::path& working_directory,
                                       const std::optional<std::string>& source_extension,
                                       std::string_view source_path_text);

// Whether the token names the target path; option tokens are not passed over here.
bool token_names_path(std::string_view token, const std::filesystem::path& working_directory,
                      std::string_view target_path_text);

}  // namespace zarn::engine::native_relink::esp32
