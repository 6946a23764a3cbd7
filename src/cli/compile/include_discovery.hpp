#pragma once

// The library discovery: which libraries the sketch's sources need, found through preprocessor runs
// and kept for the next build.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/compile/build_steps.hpp"

namespace zarn::cli::compile::steps {

struct DiscoveryItem {
    stdfs::path source;  // what the preprocessor reads
    bool unchanged = false;
    // Where the preprocessed text goes; the merged sketch's last, successful run is what ctags reads.
    std::string output = "/dev/null";
};

std::vector<LibraryRoot> library_roots(const Build& build);
stdfs::path library_object(const Build& build, const Library& library, const stdfs::path& source);

// A library the sketch is expected to need and the header that brings it in.
struct ExpectedLibrary {
    std::size_t index = 0;
    std::string header;

    friend bool operator==(const ExpectedLibrary&, const ExpectedLibrary&) = default;
};

// Asks the compiler for the build's base search beside what runs next; the kept answer serves while its
// proof holds.
void ask_base_search(Build& build);

// The libraries the #include lines of `source`, a file of `folder`, reach, in the order the preprocessor
// meets them, with the libraries of the folders `chosen` already on its search: each library a line
// names, followed by those its header and the headers beside the source name in turn. A line names a
// library only for a header that no folder the preprocessor searches holds, the compiler's own among
// them. None when the compiler does not tell its search.
std::vector<ExpectedLibrary> reached_libraries(const Build& build, const std::vector<std::string>& chosen,
                                               std::string_view source, const stdfs::path& folder);

// The libraries a header-by-header discovery of the sketch is expected to add, in its order: those the
// #include lines reach (`reached`), each followed by those the last build found after it that they do
// not reach.
std::vector<ExpectedLibrary> expected_sketch_libraries(const std::vector<ExpectedLibrary>& cached,
                                                       const std::vector<ExpectedLibrary>& reached);

// The include folders the discovery is expected to end with, from the build folder's include cache and
// the merged sketch's text (and the text the folder's last build merged): the core's, the sketch's expected
// libraries', then those the other sources added last time.
std::vector<std::string> expected_includes(const Build& build, const stdfs::path& merged, std::string_view merged_text,
                                           const std::optional<std::string>& previous_text);

// Finds the libraries the sketch needs: preprocesses each source, and for every header it misses adds the
// library that provides it (and that library's sources) until nothing is missing.
Result<std::vector<std::string>> discover_libraries(Build& build, std::vector<DiscoveryItem> queue,
                                                    bool reuse_cache);

}  // namespace zarn::cli::compile::steps
