#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::cli::compile {

// What the build folder's "build.options.json" records; a change wipes the folder.
struct BuildOptions {
    std::vector<std::string> additional_files;  // the sketch's other files, relative to its folder
    std::string fqbn;
    std::vector<std::string> custom_build_properties;  // "key=value" from --build-property
    std::vector<std::string> hardware_folders;         // the platform folders the build used
    std::vector<std::string> other_libraries_folders;  // --libraries folders and the user libraries folder
    std::string optimization_flags;
    std::string sketch_location;
};

std::string build_options_json(const BuildOptions& options);

// Two build.options.json documents describe the same build; a sketch folder that moved but kept its
// name counts as the same sketch.
bool same_build_options(std::string_view old_text, std::string_view new_text);

// One row of "compile_commands.json".
struct CompileCommand {
    std::string directory;
    std::vector<std::string> arguments;
    std::string file;
};

std::string compile_commands_json(const std::vector<CompileCommand>& commands);

}  // namespace zarn::cli::compile
