#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/documents/compile_database.hpp"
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
};

// The roots a Release graph is proven against.
struct ReleaseRoots {
    Paths directory_roots;  // compile working directories
    Paths source_roots;     // sources, the library roots included
    Paths library_roots;    // admitted as explicit library roots
    Paths tool_roots;       // compiler programs
};

// The graph of a finished Release build, whose objects all exist below the build folder.
GateResult<ReleaseCcdbGraph> read_release_ccdb_graph(const std::vector<documents::NativeCompileCommand>& rows,
                                                     const std::filesystem::path& build_folder,
                                                     const ReleaseRoots& roots);

}  // namespace zarn::engine::native_relink::avr
