#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/libraries/candidates.hpp"
#include "engine/libraries/library_context.hpp"

namespace zarn::engine::libraries {

// The sources of the running compile, by file name.
using SourceFiles = std::map<std::string, std::string>;

// Which library folders provide the sketch's headers.
struct LibrarySelection {
    std::vector<std::filesystem::path> libraries;  // canonical and sorted
    std::vector<std::string> report;               // "header -> folder" lines, then "(dep) " lines
    std::vector<std::string> unresolved;           // headers no candidate provides, as requested

    friend bool operator==(const LibrarySelection&, const LibrarySelection&) = default;
};

// The headers the sketch and the compile's sources include, without the compile's own files.
std::set<std::string> collect_sketch_include_headers(std::string_view sketch_code,
                                                     const SourceFiles* scope_sources);

// One provider per header out of the candidates; cached while the inputs and the candidates' tree
// signatures are unchanged and every chosen folder still exists.
LibrarySelection resolve_zarn_library_candidates(LibraryContext& context,
                                                 const std::vector<std::string>& headers,
                                                 const std::vector<LibraryCandidate>& candidates,
                                                 std::string_view architecture);

// The best of the competing positions: priority, architecture support, declared includes, name
// affinity, provided header, version, shorter folder; the earliest wins ties.
std::size_t pick_best_library_candidate(const std::vector<std::size_t>& positions,
                                        const std::vector<LibraryCandidate>& candidates,
                                        std::string_view header, std::string_view architecture);

int include_match_score(const LibraryCandidate& candidate, std::string_view header);
int name_affinity_score(const LibraryCandidate& candidate, std::string_view header);
int provided_header_score(const LibraryCandidate& candidate, std::string_view header);

// Drops the user libraries for which a same-named core platform library provides a header the
// sketch includes. Gives the kept libraries and the dropped ones' texts.
std::pair<std::vector<std::filesystem::path>, std::vector<std::string>> index_libraries_by_header(
    LibraryContext& context, const std::vector<std::filesystem::path>& libraries,
    const std::vector<std::filesystem::path>& core_platform_libraries,
    const std::vector<std::string>& headers);

// The name keys a library folder answers to: its folder name, declared name and id.
std::set<std::string> library_identity_keys(const std::filesystem::path& folder);

}  // namespace zarn::engine::libraries
