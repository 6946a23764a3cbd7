#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "cli/board_commands/board_catalog.hpp"

namespace zarn::cli {

// Everything the board details document is made of, read beforehand.
struct BoardDetailsSources {
    PlatformFolder platform;
    BoardDefinition board;
    std::map<std::string, std::string> selected_options;  // menu → value
    std::optional<json::Object> package_entry;            // the package of the platform's installed.json
    std::string platform_name;                            // platform.txt's name, when the entry has none
    OrderedProperties programmers;                        // id → name
    std::vector<std::string> build_properties;            // "key=value", sorted
};

// The document of "board details --format json", with the real CLI's member names and its habit of
// leaving out empty members.
json::Value board_details_document(const BoardDetailsSources& sources);

// The package of a platform's installed.json whose name is the platform's package; none when the file
// is missing or malformed.
std::optional<json::Object> read_installed_package_entry(const PlatformFolder& platform);

// The release entry of the platform in its installed.json package (matched by architecture and version).
const json::Object* installed_release_entry(const std::optional<json::Object>& package_entry,
                                            const PlatformFolder& platform);

// Finds the board of an FQBN among the installed platforms and reads everything about it. Failures carry
// the texts the Arduino tools print ("Invalid FQBN: ...", "Unknown FQBN: ...").
Result<BoardDetailsSources> read_board_details(const std::filesystem::path& data_folder,
                                               std::string_view fqbn_text);

// The lines of the plain-text details.
std::string board_details_text(const BoardDetailsSources& sources);

}  // namespace zarn::cli
