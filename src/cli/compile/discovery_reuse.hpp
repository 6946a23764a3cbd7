#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/compile/build_documents.hpp"
#include "engine/build_services/includes_cache.hpp"

namespace zarn::cli::compile {

using engine::build_services::IncludeCacheEntry;

// What a library discovery depends on apart from the files of the libraries it uses. Build folders
// whose inputs are equal discover the same libraries.
struct DiscoveryInputs {
    std::string build_path;  // replaced by a placeholder in every text, so that any build folder matches
    std::vector<std::pair<std::string, std::string>> properties;  // the board's build properties
    // Per source the discovery reads (relative to the build folder): the lines the preprocessor acts
    // on, or the whole text.
    std::vector<std::pair<std::string, std::string>> sources;
    std::vector<std::string> libraries;  // every library that could be picked, one text each
};

// The entry name of a discovery: 64 hexadecimal digits.
std::string discovery_key(const DiscoveryInputs& inputs);

// The lines of a source that begin with "#": all that decides which headers the preprocessor asks for.
std::string preprocessor_lines(std::string_view source);

// The discovery steps kept in `entry` for `build_path`, while every file below the library folders
// they name is as it was when they were kept; none otherwise.
std::optional<std::vector<IncludeCacheEntry>> load_discovery(const std::filesystem::path& entry,
                                                            const std::filesystem::path& build_path);

// Keeps the discovery steps of a build with the identities of every file below `library_folders`.
// Nothing is kept when a text cannot be written in the entry's line form.
void store_discovery(const std::filesystem::path& entry, const std::filesystem::path& build_path,
                     const std::vector<IncludeCacheEntry>& steps,
                     const std::vector<std::filesystem::path>& library_folders);

}  // namespace zarn::cli::compile
