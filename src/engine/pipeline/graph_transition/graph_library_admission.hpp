#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/native_relink_manifest.hpp"

// Which libraries a sketch whose library set changed would be built with, decided without the Arduino
// CLI, and the refusal of every case in which the CLI's own library discovery could decide otherwise.
namespace zarn::engine::pipeline::graph_transition {

struct GraphLibraryAdmissionInput {
    std::filesystem::path platform_root;                // its "libraries" folder holds the platform libraries
    std::vector<std::filesystem::path> explicit_paths;  // the project's libraries, in order
    const documents::NativeRelinkIncludeManifest* include_analysis = nullptr;
    std::string_view source;
};

// The canonical roots of the selected libraries in selection order: the provider of each literal
// include (an explicit library first, else the one platform library), then their declared
// dependencies. At most 8, no public header offered twice, no undeclared library include, no archive
// or link semantics.
Result<std::vector<std::filesystem::path>> graph_transition_library_check(
    const GraphLibraryAdmissionInput& input);

}  // namespace zarn::engine::pipeline::graph_transition
