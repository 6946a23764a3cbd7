#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/platform_config/properties_file.hpp"

// The first compilation database of a build folder that has none: one row compiling the sketch unit,
// made from the platform's C++ recipe without starting the Arduino CLI.
namespace zarn::engine::fast_relink {

using platform_config::PlatformPropertyMap;

// The value of `key`, preferring its host variant (key + ".linux") when that holds more than blanks
// (returned untrimmed); else the plain value trimmed; none when blank or absent.
std::optional<std::string> lookup_platform_property(const PlatformPropertyMap& properties,
                                                    std::string_view key);

// A path as compiler command lines and database rows write it: forward slashes, no verbatim prefix.
std::string to_command_line_path(const std::filesystem::path& path);

// The "-I<folder>" options of a library folder: its "src" tree, or the folder and its "utility"
// folder; none when the folder is no real folder or its "src" is a link or leaves it.
std::vector<std::string> library_include_dirs(const std::filesystem::path& folder);

struct InitialCcdbRequest {
    std::filesystem::path build_path;
    std::filesystem::path toolchain_root;
    std::vector<std::filesystem::path> library_dirs;
    std::string sketch_source;
    fqbn::BoardTarget board;
    std::filesystem::path root_sketch;  // named by the unit's "#line" directive
    build_services::CompileProfileKind profile = build_services::CompileProfileKind::quick_fast;
};

// Writes "compile_commands.json" with the sketch unit's row, empty "build_opt.h" and "file_opts" when
// missing, and the unit "sketch/<project>.ino.cpp". The row must keep the fast contract of the profile.
Result<void> synthesize_initial_ccdb(const InitialCcdbRequest& request,
                                     const PlatformPropertyMap& properties);

}  // namespace zarn::engine::fast_relink
