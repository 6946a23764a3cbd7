#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::engine::platform_config {

// Resolved properties of one board's platform: key → value, keys compared exactly.
using PlatformPropertyMap = std::unordered_map<std::string, std::string>;

// The key/value lines of a properties file in file order. Lines are trimmed; empty, "#" and "="-less
// lines are skipped; the key is trimmed again, the value keeps the blanks after "=".
std::vector<std::pair<std::string, std::string>> parse_properties_lines(std::string_view text);

// Reads a platform or boards file as UTF-8 text: "Failed to read <path>" over the cause.
Result<std::string> read_properties_text(const std::filesystem::path& path);

// The properties of one file, a later line replacing an earlier one.
Result<PlatformPropertyMap> read_properties_file(const std::filesystem::path& path);

}  // namespace zarn::engine::platform_config
