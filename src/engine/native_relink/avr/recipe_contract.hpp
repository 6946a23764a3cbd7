#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/native_relink/avr/command_rules.hpp"
#include "engine/native_relink/avr/release_ccdb_graph.hpp"

// The certified link, image and size recipes of a Release build: each split without a shell, naming
// exactly the files of this build, keeping -Os/-flto, and identified by a contract id.
namespace zarn::engine::native_relink::avr {

struct ReleaseRecipeInputs {
    std::string property_contract_sha256;
    std::string combine_pattern;  // with {object_files}, {archive_file_path}, {archive_file} left open
    std::string objcopy_eep_command;
    std::string objcopy_hex_command;
    std::string size_command;
    std::filesystem::path build_folder;
    std::filesystem::path project_elf;
    std::filesystem::path eep_output;
    std::filesystem::path hex_output;
    std::filesystem::path core_archive;
    std::filesystem::path sketch_object;
    std::vector<std::filesystem::path> library_objects;
    Paths tool_roots;
    Arguments sketch_arguments;
    // In a graph transition the library objects are planned, and the link may read no other
    // build-local object or archive.
    ReleaseCcdbGraphMode mode = ReleaseCcdbGraphMode::baseline;
};

struct ReleaseRecipeContract {
    Arguments combine_arguments;
    Arguments objcopy_eep_arguments;
    Arguments objcopy_hex_arguments;
    Arguments size_arguments;
    std::string property_contract_sha256;
    std::string combine_sha256;
    std::string objcopy_eep_sha256;
    std::string objcopy_hex_sha256;
    std::string size_sha256;
    std::string archive_file;  // the Core archive relative to the build folder, "/" separators
};

// The recipe's tokens, split on white space outside quotes, once it holds no shell syntax or open
// placeholder and its program lies in the tool roots.
GateResult<Arguments> split_recipe_command(std::string_view command, const Paths& tool_roots);

// The combine pattern's tokens with its object list and Core archive filled in, each path one token
// whatever it holds.
GateResult<Arguments> materialize_combine_recipe(std::string_view pattern,
                                                 const std::filesystem::path& build_folder,
                                                 const std::filesystem::path& sketch_object,
                                                 const std::vector<std::filesystem::path>& library_objects,
                                                 const std::filesystem::path& core_archive,
                                                 const Paths& tool_roots);

// The contract of a finished Release build's recipes.
GateResult<ReleaseRecipeContract> check_release_recipe_contract(const ReleaseRecipeInputs& inputs);

}  // namespace zarn::engine::native_relink::avr
