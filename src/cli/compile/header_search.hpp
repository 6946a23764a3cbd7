#pragma once

// Whether a preprocessor run can miss a header, answered from the files' text where it can be: a run
// reports a missing header only for an #include whose name no search folder holds (`find_header`).

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/libraries/header_search.hpp"
#include "platform/fs/first_looks.hpp"

namespace zarn::cli::compile {

// Every #include the preprocessor could act on in `text`, whatever its conditions decide; lines that
// only look like one (in a comment or a string) may be among them. None when the text alone cannot tell
// a header's name: a name made by a macro, an #include_next or a trigraph.
std::optional<std::vector<engine::libraries::IncludeDirective>> every_include(std::string_view text);

// The headers a preprocessor run of a source may enter, followed through the text of every file the
// search finds, except the files of the compiler's own folders, whose headers only name each other. Its
// looks and reads go through the build's `looks`, which outlive it.
class HeaderClosure {
public:
    HeaderClosure(engine::libraries::CompilerSearch search, platform::fs::FirstLooks& looks);

    // True when the search finds every header that `source` and the files it reaches name, whatever
    // their conditions decide: then no run of it reports a missing header.
    bool finds_every_header(const std::filesystem::path& source);

private:
    struct Found {
        std::filesystem::path file;
        bool read = true;  // false for a file of the compiler's own folders
    };
    std::optional<Found> find(const engine::libraries::IncludeDirective& include,
                              const std::filesystem::path& beside) const;

    engine::libraries::CompilerSearch m_search;
    platform::fs::FirstLooks* m_looks;
    std::set<std::filesystem::path> m_complete;    // files whose every reachable header is found
    std::set<std::filesystem::path> m_incomplete;  // files that reach a header the search misses
};

}  // namespace zarn::cli::compile
