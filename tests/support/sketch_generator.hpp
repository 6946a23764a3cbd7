#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::testing {

// The sketch and the source map the web UI's generator makes of a saved workspace.
struct GeneratedSketch {
    std::string code;
    std::string source_map;
};

// Bundles the generator with the web folder's esbuild into `folder` and runs it with node for the Uno.
// A failed step fails the calling test.
GeneratedSketch generate_uno_sketch(const std::filesystem::path& folder, std::string_view workspace);

}  // namespace zarn::testing
