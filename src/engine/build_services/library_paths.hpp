#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/tree_walk.hpp"

// Containment checks and walks that library folders from outside the program pass through. Every
// answer is a plain value: an unreadable or unsafe part of a tree is simply not there.
namespace zarn::engine::build_services {

// What became of a subfolder that must lie strictly inside a canonical root.
struct WithinRoot {
    enum class State { found, absent, rejected };
    State state = State::absent;
    std::filesystem::path canonical;  // set when found
};

// A directory path inside `root` (canonical): found with its canonical path; absent when nothing or a
// non-folder is there; rejected for a link, an unreadable entry, the root itself or a path leaving it.
WithinRoot canonicalize_within_root(const std::filesystem::path& root, const std::filesystem::path& path);

// The canonical path of an ordinary file strictly inside `base` (canonical) that is itself no link.
std::optional<std::filesystem::path> canonicalize_contained_file(const std::filesystem::path& base,
                                                                 const std::filesystem::path& path);

// The canonical path of an existing folder that is itself no link and whose text is UTF-8.
std::optional<std::filesystem::path> canonicalize_real_dir_utf8(const std::filesystem::path& path);

enum class DotFolders { enter, skip };

// Appends the canonical paths of the files below `folder`, which must be `root` or lie inside it (both
// real folders). Entries are visited by folded name, depth first; links and anything resolving outside
// the root are skipped; subfolders are entered while the level is below `level_limit` (0: the folder's
// own files only).
void collect_files_within_root(const std::filesystem::path& root, const std::filesystem::path& folder,
                               std::size_t level_limit, DotFolders dot_folders,
                               std::vector<std::filesystem::path>& files);

// The same for a root and folder already in their canonical forms: a walk over many libraries would
// otherwise resolve each of them again. Every folder the walk took a listing of (or tried to) is
// appended to `listed` when given, as the walk looked at it before its listing.
void collect_files_within_canonical_root(const std::filesystem::path& canonical_root,
                                         const std::filesystem::path& canonical_folder,
                                         std::size_t level_limit, DotFolders dot_folders,
                                         std::vector<std::filesystem::path>& files,
                                         std::vector<platform::fs::EntryIdentity>* listed = nullptr);

inline constexpr std::size_t k_library_tree_level_limit = 64;

// How a library folder lays out its sources: a folder named "src" is itself the source tree; else its
// "src" subfolder (unsafe when that is a link or leaves the folder); else the folder's own files plus
// its "utility" subfolder.
enum class SourceLayoutKind { source_root, modern, unsafe_modern, legacy };

struct SourceLayout {
    SourceLayoutKind kind = SourceLayoutKind::legacy;
    std::filesystem::path tree;  // the source tree of source_root and modern
    WithinRoot utility;          // legacy only
};

// The layout of a library folder given in canonical form.
SourceLayout read_source_layout(const std::filesystem::path& canonical_root);

struct SourceWalk {
    std::filesystem::path folder;
    std::size_t level_limit = 0;
};

// The walks that collect a layout's files, in order; none for an unsafe src folder, and the utility
// walk only when that folder was found.
std::vector<SourceWalk> source_layout_walks(const std::filesystem::path& canonical_root,
                                            const SourceLayout& layout);

// The library folder a path belongs to: the nearest folder at or above it holding library.properties
// or library.json, else the deepest one directly inside a "zarn_shim_libs" or "libraries" folder.
std::optional<std::filesystem::path> find_library_root(const std::filesystem::path& path);

// The two halves of `find_library_root`, for a caller that looks up many files of few folders: the
// resolved folder the search starts in, and the search from there up.
std::filesystem::path library_search_folder(const std::filesystem::path& path);
std::optional<std::filesystem::path> library_root_from(std::filesystem::path folder);

// The library names of the first "depends" line of a library.properties text, in order, each without a
// trailing version constraint in parentheses; duplicates kept.
std::vector<std::string> parse_library_depends(std::string_view properties_text);

// The trimmed value of the first "key=value" line whose trimmed key equals `key` ignoring ASCII case.
std::optional<std::string> first_property_line_value(std::string_view properties_text, std::string_view key);

}  // namespace zarn::engine::build_services
