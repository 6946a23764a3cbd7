#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/libraries/path_keys.hpp"
#include "platform/fs/content_stream.hpp"
#include "platform/fs/kept_records.hpp"

// Digests over the library folders a build receives as extra roots, so an earlier build is reused
// only while what it compiled from them is unchanged. Unsafe or unreadable parts of a tree become
// fixed verdict words in the digest; nothing here fails.
namespace zarn::engine::pipeline::library_trees {

// A 64-bit signature over the roots' metadata files and source layouts (names, sizes, times and
// contents); the order of the roots does not matter. None for an empty list.
std::optional<std::uint64_t> extra_library_tree_signature(const std::vector<std::filesystem::path>& roots);

// Feeds the files below `start` (inside `root`, down to `level_limit`, dot folders skipped) into the
// signature stream, or the verdict when either folder is unsafe or `start` lies outside `root`.
void hash_library_subtree(libraries::KeyHasher& hasher, const std::filesystem::path& root,
                          const std::filesystem::path& start, std::size_t level_limit);

// The canonical metadata and source files of a library root (dot folders included), sorted by their
// "/" text; only the metadata files when its src folder is unsafe, nothing when it is no real folder.
std::vector<std::filesystem::path> collect_library_root_files(const std::filesystem::path& root);

// Feeds the label and the content stamps of the root's files (no times) into `digest`.
void hash_library_root_contents(platform::fs::ContentStream& digest, const std::filesystem::path& root,
                                std::string_view label);

// Feeds every entry of every library folder named by the build's build.options.json into `digest`: its
// metadata files' content and the names of its other files, which are all the resolution reads of it.
// They go in as one digest, kept in `kept` for the folders named while every folder and metadata file it
// was made from keeps its version: a large library folder is then not listed again, for a build of
// another board over it or in a later process either. A kept digest's folders and metadata files are
// looked at as `look` says: `by_caller` lists them in the stream at the versions kept, for the stream's
// own look again to prove, and the caller makes the stream again with `now` when that look finds a move.
// True when a kept digest was taken unlooked.
bool hash_library_resolution_candidates(
    platform::fs::ContentStream& digest, const std::filesystem::path& build_folder,
    platform::fs::KeptRecords* kept = nullptr,
    platform::fs::KeptRecords::InputsLook look = platform::fs::KeptRecords::InputsLook::now);

}  // namespace zarn::engine::pipeline::library_trees
