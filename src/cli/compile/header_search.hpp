#pragma once

// Whether a preprocessor run can miss a header, answered from the files' text where it can be: a run
// reports a missing header only for an #include whose name no search folder holds.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::cli::compile {

struct IncludeDirective {
    std::string name;
    bool quoted = false;  // searched beside the including file first

    friend bool operator==(const IncludeDirective&, const IncludeDirective&) = default;
};

// Every #include the preprocessor could act on in `text`, whatever its conditions decide; lines that
// only look like one (in a comment or a string) may be among them. None when the text alone cannot tell
// a header's name: a name made by a macro, an #include_next or a trigraph.
std::optional<std::vector<IncludeDirective>> every_include(std::string_view text);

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

// The search of a run given `added` folders after the build's: each that exists goes where the build's
// end. None when one is listed already, which the preprocessor would list in its first place.
std::optional<CompilerSearch> with_folders_added(CompilerSearch search, const std::vector<std::string>& added,
                                                 const std::filesystem::path& working_folder);

// Where a preprocessor run with `search` opens the header `include` names in a file of the folder
// `beside`: the first file of its name the search finds, and the position of the angled folder that
// holds it (none when it is found beside the file or in a quoted folder). None when no folder has it.
struct FoundHeader {
    std::filesystem::path file;
    std::optional<std::size_t> angled_folder;
};
std::optional<FoundHeader> find_header(const CompilerSearch& search, const IncludeDirective& include,
                                       const std::filesystem::path& beside);

// The headers a preprocessor run of a source may enter, followed through the text of every file the
// search finds, except the files of the compiler's own folders, whose headers only name each other.
class HeaderClosure {
public:
    explicit HeaderClosure(CompilerSearch search);

    // True when the search finds every header that `source` and the files it reaches name, whatever
    // their conditions decide: then no run of it reports a missing header.
    bool finds_every_header(const std::filesystem::path& source);

private:
    struct Found {
        std::filesystem::path file;
        bool read = true;  // false for a file of the compiler's own folders
    };
    std::optional<Found> find(const IncludeDirective& include, const std::filesystem::path& beside) const;

    CompilerSearch m_search;
    std::set<std::filesystem::path> m_complete;    // files whose every reachable header is found
    std::set<std::filesystem::path> m_incomplete;  // files that reach a header the search misses
};

}  // namespace zarn::cli::compile
