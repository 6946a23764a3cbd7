#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/compile/build_cache.hpp"
#include "cli/compile/kept_answer.hpp"
#include "engine/build_services/includes_cache.hpp"

namespace zarn::cli::compile {

using engine::build_services::IncludeCacheEntry;

// What a library discovery from its first source on depends on apart from the files of the core, the
// variant and the libraries it uses. Build folders whose inputs are equal discover the same libraries:
// from the sketch's sources on, or from its libraries' sources on (those the sketch's reached), which
// no text of the sketch decides.
struct DiscoveryInputs {
    // Replaced by placeholders in every text, so that any build folder and any copy of the sketch match.
    std::string build_path;
    std::string sketch_folder;
    // The preprocessor's command for any source, with the include folders of the first source's run, and
    // the architecture libraries are picked for: all the board's properties the discovery sees.
    std::vector<std::string> preprocessor;
    std::string architecture;
    // Per file the discovery reads or the sketch's sources may include: its whole text. Any line may
    // carry a directive (a continuation line, a digraph spelling), and a code-only edit in a new folder
    // is rare enough to discover again.
    std::vector<std::pair<std::string, std::string>> sources;
    std::vector<std::string> libraries;  // every library that could be picked, one text each
};

// The entry name of a discovery: 64 hexadecimal digits.
std::string discovery_key(const DiscoveryInputs& inputs);

// The discovery steps kept in `entry` for `build_path`, while every file below the folders they name
// is as it was when they were kept; none otherwise, and none for an entry that is not whole.
std::optional<std::vector<IncludeCacheEntry>> load_discovery(const std::filesystem::path& entry,
                                                            const std::filesystem::path& build_path);

// Keeps the discovery steps of a build with the identities of every file below `searched_folders`, the
// include folders its preprocessor runs searched: a file added there may shadow one found later.
// Nothing is kept when a text cannot be written in the entry's line form, or when a file there changed
// after the discovery began (`discovery_started`) or just before it.
void store_discovery(const BuildCache& cache, const std::filesystem::path& entry, const std::filesystem::path& build_path,
                     const std::vector<IncludeCacheEntry>& steps,
                     const std::vector<std::filesystem::path>& searched_folders,
                     const std::timespec& discovery_started);

}  // namespace zarn::cli::compile
