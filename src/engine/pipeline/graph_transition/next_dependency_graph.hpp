#pragma once

#include <filesystem>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/documents/native_relink_manifest.hpp"

// The compilation database of the next library graph, made from the retained Release database
// without the Arduino CLI: the sketch row compiled with the new libraries' include options instead of
// the old ones, the rows of libraries that left the graph dropped, and rows for the new libraries'
// sources added. Nothing in the build folder changes.
namespace zarn::engine::pipeline::graph_transition {

using documents::CompileCommandEntry;

inline constexpr std::size_t k_next_graph_row_bound = 32;

// Whether the path, canonical where it exists, is one of the roots or lies below one.
bool path_within_any_root(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// The sketch row with every include option into a removal root (retained, then admitted) dropped and
// the admitted roots' include options put before its source; still exactly that source and object.
Result<CompileCommandEntry> build_graph_transition_sketch_entry(
    const CompileCommandEntry& sketch_row, const std::vector<std::filesystem::path>& retained_roots,
    const std::vector<std::filesystem::path>& admitted_roots);

struct GraphTransitionNextGraph {
    std::vector<CompileCommandEntry> retained_rows;
    documents::NativeRelinkManifest previous;
    std::vector<std::filesystem::path> retained_roots;  // ordered by their forward-slash text
    CompileCommandEntry sketch_row;                     // rewritten
    std::vector<CompileCommandEntry> rows;              // at most 32
};

// The next graph of the build folder's retained database and committed manifest.
Result<GraphTransitionNextGraph> read_graph_transition_next_graph(
    const std::filesystem::path& build_folder, const std::filesystem::path& manifest_path,
    const std::vector<std::filesystem::path>& admitted_roots);

}  // namespace zarn::engine::pipeline::graph_transition
