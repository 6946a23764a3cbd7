#pragma once

#include <vector>

#include "engine/documents/native_relink_manifest.hpp"
#include "engine/native_relink/avr/release_ccdb_graph.hpp"

// What a library graph transition may change: the library graph and what follows from it (the sketch's
// includes, its build signature), never the certified Release and Core identity it links against.
namespace zarn::engine::native_relink::avr {

// True when the lists differ in length or in any field of a pair at the same position.
bool core_commands_differ(const std::vector<ReleaseUnit>& previous, const std::vector<ReleaseUnit>& next);
bool library_commands_differ(const std::vector<ReleaseLibraryEntry>& previous,
                             const std::vector<ReleaseLibraryEntry>& next);

// The next baseline keeps the previous one's board, toolchain, project, build options, recipes and
// Core; its build signature moves only with a changed dependency graph, and its manifest describes
// the next graph.
GateResult<void> check_graph_transition_identity(const documents::NativeRelinkManifest& previous,
                                                 const documents::NativeRelinkManifest& next,
                                                 const ReleaseCcdbGraph& previous_graph,
                                                 const ReleaseCcdbGraph& next_graph);

}  // namespace zarn::engine::native_relink::avr
