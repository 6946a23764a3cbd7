#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fqbn/board_target.hpp"
#include "engine/libraries/header_search.hpp"
#include "engine/libraries/library_context.hpp"
#include "engine/libraries/selection.hpp"
#include "engine/libraries/shims.hpp"
#include "platform/fs/tree_identity.hpp"

// The library stage of a compile or upload: from the sketch's includes to the sorted library
// folders handed to the builder.
namespace zarn::engine::libraries {

enum class LibraryCommand { compile, upload };
enum class PhaseMarkers { off, on };

struct LibraryRequest {
    LibraryCommand command = LibraryCommand::compile;
    fqbn::BoardTarget board;     // as requested, options included
    fqbn::BoardTarget resolved;  // after target board resolution
    std::string board_key;
    std::filesystem::path toolchain_root;
    std::string sketch_code;
    const SourceFiles* scope_sources = nullptr;
    std::optional<std::filesystem::path> extra_library;  // compile only
    PhaseMarkers phase_markers = PhaseMarkers::off;
    // Where the board's compiler finds a header before any library: its own, the core's and the
    // variant's folders. A header found there names no library. None when the compiler could not be
    // asked: then every header is looked for among the libraries.
    std::shared_ptr<const CompilerSearch> compiler_search;
};

// Where the stage writes: the build log, and the process's standard output and error.
struct LibraryOutput {
    LineSink build_log;
    LineSink standard_output = print_line;
    LineSink standard_error = print_error_line;
};

struct LibraryResolution {
    std::vector<std::filesystem::path> libraries;  // canonical, sorted, unique
    std::vector<std::string> headers;              // the sketch's include headers, sorted
    std::vector<std::string> resolved_report;      // header resolution's "header -> folder" lines
    std::vector<std::string> installed_report;     // user library lines of the folders kept
    std::vector<std::string> unmatched_headers;    // headers no library provides
    // The library folders' entries as this run looked at them, for the compile's later digests of the
    // same trees; none when the stage looked at none.
    std::shared_ptr<const platform::fs::SeenIdentities> seen;
};

// Runs the whole chain; never fails: unreadable folders contribute nothing.
LibraryResolution resolve_sketch_libraries(LibraryContext& context, const LibraryRequest& request,
                                           const LibraryOutput& output);

// Makes what every library `request`'s resolution can read offers and keeps it as a resolution does (in
// the process's memo and in `kept_offers`), once per context and only where no resolution of the context
// did: a sketch's first library header then reads no library that cannot change its answer. Meant for a
// compile that needed no resolution, once it answered.
void prepare_library_offers(LibraryContext& context, const LibraryRequest& request);

// The library folders without repeats (same forward-slash path) and without embedded BusIO copies (a
// forward-slash path containing "_recursive_" and ending in "/adafruit_busio", case-sensitive), in
// their order; beside them the dropped folders' texts.
struct EmbeddedPathFilter {
    std::vector<std::filesystem::path> kept;
    std::vector<std::string> dropped;
};
EmbeddedPathFilter drop_conflicting_embedded_library_paths(
    const std::vector<std::filesystem::path>& libraries);

}  // namespace zarn::engine::libraries
