#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

// How the quality gate reads a library package's own files.
namespace zarn::app::quality {

// The image file a package names for its logo or icon: a plain package-relative path (no '#', '%',
// ':', '?', '\\', control characters or empty, "." or ".." segments) to a PNG, SVG, JPEG or WebP
// ordinary file of 1 to 262144 bytes inside the package. None for anything else.
std::optional<std::filesystem::path> resolve_package_file(const std::filesystem::path& package_root,
                                                          std::string_view relative);

// The person names a manifest value carries (a text, an object's "name", arrays of these), trimmed,
// blank and repeated names dropped, joined with ", "; none when there is none.
std::optional<std::string> join_with_commas(const json::Value* value);

// Reads "key=value" lines of a properties file into `values`: keys trimmed and ASCII lower-cased,
// values trimmed, '#' comments and lines without '=' skipped, a later key replacing an earlier one.
void collect_text_lines(std::string_view text, std::map<std::string, std::string>& values);

// The complete Arduino libraries a block library bundles in its "libraries" folder, in name order;
// empty unless the root holds "library.json", "zarn-blocks.json" and a "libraries" entry. The error
// names what is wrong with the folder.
std::expected<std::vector<std::filesystem::path>, std::string> scan_bundled_arduino_libraries(
    const std::filesystem::path& package_root);

}  // namespace zarn::app::quality
