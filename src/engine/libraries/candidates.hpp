#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/libraries/library_context.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "engine/libraries/path_keys.hpp"

namespace zarn::engine::libraries {

// Priorities of the candidate roots: the board's own roots win over the architecture's, which win
// over the general ones.
inline constexpr std::uint8_t k_general_priority = 0;
inline constexpr std::uint8_t k_architecture_priority = 1;
inline constexpr std::uint8_t k_board_priority = 2;

// One library folder found under a search root.
struct LibraryCandidate {
    std::filesystem::path folder;        // as found, not canonical
    std::set<std::string> source_files;  // its header listing; never empty
    LibraryMetadata metadata;
    std::uint8_t priority = k_general_priority;
};

using CandidateList = std::shared_ptr<const std::vector<LibraryCandidate>>;

// Every library below the candidate roots of the board, sorted by folder; the same list is
// returned while the board, the roots and every listed library's tree signature are unchanged.
CandidateList collect_library_candidates_cached(LibraryContext& context, const fqbn::BoardTarget& board,
                                                std::string_view architecture, std::string_view board_key);

// Appends the folder when it is a folder with at least one header (metadata without dependencies).
void push_library_candidate(LibraryContext& context, std::vector<LibraryCandidate>& list,
                            const std::filesystem::path& folder, std::uint8_t priority);

// Appends the Arduino libraries of a block package, or the libraries one and two levels below a
// folder that is no library itself.
void add_nested_library_candidates(LibraryContext& context, std::vector<LibraryCandidate>& list,
                                   const std::filesystem::path& folder, std::uint8_t priority);

// A metadata file, or headers with a compilable source at most four levels down; some helper
// folder names ("examples", "utility", ...) are never libraries by themselves.
bool is_library_folder(LibraryContext& context, const std::filesystem::path& folder);

// Feeds what changes when a library is added, removed or touched directly below the root.
void hash_library_root_fingerprint(KeyHasher& hasher, const std::filesystem::path& root);

}  // namespace zarn::engine::libraries
