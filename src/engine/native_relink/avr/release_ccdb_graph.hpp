#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/documents/compile_database.hpp"
#include "engine/native_relink/avr/library_trees.hpp"
#include "engine/native_relink/avr/path_guards.hpp"

// The Release compilation database as a closed graph NativeRelink can prove: every row a direct
// compile inside the managed roots, one object and one command per source, exactly one -Os/-flto
// sketch unit, Core units, and at most 32 library units below the build's "libraries" folder.
namespace zarn::engine::native_relink::avr {

// A compiled unit of the graph; the depfile is the object with its last extension replaced by "d".
struct ReleaseUnit {
    std::filesystem::path directory;  // canonical working directory
    std::filesystem::path tool;       // the compiler, resolved inside the tool roots
    std::filesystem::path source;
    std::filesystem::path object;
    std::filesystem::path depfile;
    std::string command_sha256;

    friend bool operator==(const ReleaseUnit&, const ReleaseUnit&) = default;
};

struct ReleaseLibraryEntry {
    ReleaseUnit unit;
    std::filesystem::path library_root;
    std::size_t library_root_index = 0;
};

struct ReleaseCcdbGraph {
    std::vector<documents::NativeCompileCommand> rows;  // accepted rows in file order, repeats dropped
    std::string graph_sha256;
    std::string core_command_graph_sha256;
    std::filesystem::path sketch_source;
    std::filesystem::path sketch_object;
    std::string sketch_command_sha256;
    std::vector<ReleaseUnit> core_entries;
    std::vector<ReleaseLibraryEntry> library_entries;
    std::size_t sketch_index = 0;
    // The library roots the rows were read against, with the tree digests taken then.
    std::vector<AdmittedLibraryRoot> admitted_roots;
};

// The roots a Release graph is proven against.
struct ReleaseRoots {
    Paths directory_roots;  // compile working directories
    Paths source_roots;     // sources, the library roots included
    Paths library_roots;    // admitted as explicit library roots
    Paths tool_roots;       // compiler programs
};

// A finished build's graph, or the next one of a library graph transition, whose library objects are
// planned and not built yet.
enum class ReleaseCcdbGraphMode { baseline, graph_transition };

// The graph of a Release build. In baseline mode every object exists below the build folder; in
// graph-transition mode library objects are planned below its "libraries" folder.
GateResult<ReleaseCcdbGraph> read_release_ccdb_graph(
    const std::vector<documents::NativeCompileCommand>& rows, const std::filesystem::path& build_folder,
    const ReleaseRoots& roots, ReleaseCcdbGraphMode mode = ReleaseCcdbGraphMode::baseline);

// Where a library unit of the next graph will put its object: a nested ".o" below the build folder's
// "libraries" folder, reached without links, and no folder where the file will go.
GateResult<std::filesystem::path> check_planned_library_output(const std::filesystem::path& output,
                                                               const std::filesystem::path& directory,
                                                               const std::filesystem::path& build_folder);

}  // namespace zarn::engine::native_relink::avr
