#pragma once

#include <filesystem>
#include <vector>

#include "engine/native_relink/avr/state_files.hpp"

// The library objects a graph transition compiled, moved from its transaction folder to where the
// next link reads them. The old library object graph is dropped whole, so no object of a library that
// left the graph can be linked.
namespace zarn::engine::native_relink::avr {

struct CompiledLibraryUnit {
    std::filesystem::path transaction_object;
    std::filesystem::path transaction_depfile;
    std::filesystem::path canonical_object;
    std::filesystem::path canonical_depfile;
};

// Replaces build/"libraries" by an empty folder, creates the planned outputs' parent folders inside the
// build folder, moves every unit into place and proves the moved bytes are the compiled ones. A failure
// restores nothing: the caller's dirty marker covers the folder.
GateResult<void> commit_library_object_graph(const std::filesystem::path& build_folder,
                                             const std::vector<CompiledLibraryUnit>& units);

}  // namespace zarn::engine::native_relink::avr
