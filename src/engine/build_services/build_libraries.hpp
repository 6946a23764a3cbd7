#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fqbn/board_target.hpp"

// What a finished build folder says about the libraries and the platform the build used, in the tables
// the Arduino CLI prints after a build.
namespace zarn::engine::build_services {

struct BuildLibrary {
    std::string name;
    std::string version;  // empty when the library declares none
    std::filesystem::path folder;
};

// The libraries whose headers the build's include discovery ("includes.cache") found, in discovery
// order, each once; name and version from library.properties, else the folder's name and no version.
// None when the document is missing or unreadable.
std::vector<BuildLibrary> read_build_libraries(const std::filesystem::path& build_folder);

struct UsedPlatform {
    std::string id;  // vendor:architecture
    std::string version;
    std::string folder;
};

// The "Used library" table (left out when there is none), a blank line, and the "Used platform" table.
std::string build_usage_tables(const std::vector<BuildLibrary>& libraries, const UsedPlatform& platform);

// The tables of a finished build, read from its documents; none when its build.options.json names no
// platform folder of the FQBN.
std::optional<std::string> read_build_usage_tables(const std::filesystem::path& build_folder,
                                                   const fqbn::BoardTarget& board);

}  // namespace zarn::engine::build_services
