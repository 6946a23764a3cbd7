#pragma once

// Where a preprocessor finds a header: its search folders as its -v output lists them, and the first
// file of a header's name they hold. One lookup for our CLI's discovery and the app's library
// resolution, so that both name a library only for a header the compiler would not find.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/first_looks.hpp"

namespace zarn::engine::libraries {

struct IncludeDirective {
    std::string name;
    bool quoted = false;  // searched beside the including file first

    friend bool operator==(const IncludeDirective&, const IncludeDirective&) = default;
};

// The folders a preprocessor searches, in order, as its -v output lists them.
struct SearchFolders {
    std::vector<std::filesystem::path> quoted;  // for quoted names only, after the including file's folder
    std::vector<std::filesystem::path> angled;  // for every name

    friend bool operator==(const SearchFolders&, const SearchFolders&) = default;
};

struct CompilerSearch {
    SearchFolders folders;
    // The angled folders from here on are the compiler's own: after the last of the build's folders.
    std::size_t first_compiler_folder = 0;

    friend bool operator==(const CompilerSearch&, const CompilerSearch&) = default;
};

// The search of a preprocessor run with the include folders `build_folders`, from its -v output; relative
// folders are taken from `working_folder`, where it ran. None when the output lists no search or not
// the build's folders in their order (a missing one left out, a repeated one listed once, as the
// preprocessor lists them).
std::optional<CompilerSearch> compiler_search(std::string_view output,
                                              const std::vector<std::string>& build_folders,
                                              const std::filesystem::path& working_folder);

// The files and folders a preprocessor's -v output names: the specs it read, the programs it ran, the
// folders it left out (one made there later is searched) and those it lists. None when one is not named
// by an absolute path, which would not tell which file it is.
std::optional<std::vector<std::string>> search_output_paths(std::string_view output);

// The search of a run given `added` folders after the build's: each that exists (as `looks` sees it) goes
// where the build's end. None when one is listed already, which the preprocessor would list in its first
// place.
std::optional<CompilerSearch> with_folders_added(CompilerSearch search, const std::vector<std::string>& added,
                                                 const std::filesystem::path& working_folder,
                                                 platform::fs::FirstLooks& looks);

// Where a preprocessor run with `search` opens the header `include` names in a file of the folder
// `beside`: the first file of its name the search finds, and the position of the angled folder that
// holds it (none when it is found beside the file or in a quoted folder). None when no folder has it. Each
// place is looked at through `looks`: a build searches a header from every source that names it.
struct FoundHeader {
    std::filesystem::path file;
    std::optional<std::size_t> angled_folder;
};
std::optional<FoundHeader> find_header(const CompilerSearch& search, const IncludeDirective& include,
                                       const std::filesystem::path& beside, platform::fs::FirstLooks& looks);

}  // namespace zarn::engine::libraries
