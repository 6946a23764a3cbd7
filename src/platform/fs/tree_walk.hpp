#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::platform::fs {

// Every level below a walk's root.
inline constexpr std::size_t k_whole_tree = std::numeric_limits<std::size_t>::max();

// How a walk takes a symbolic link below its root.
enum class WalkLinks : std::uint8_t {
    // The link is an entry of its own and never entered.
    record,
    // The entry is what the link leads to, and a folder it leads to is entered. The walk stays on the
    // root's device: a folder on another one is recorded unlisted (EXDEV).
    follow,
};

struct WalkRules {
    // The deepest level visited; the root's own entries are level 1.
    std::size_t depth = k_whole_tree;
    WalkLinks links = WalkLinks::record;
    // Whether folders whose name begins with a dot are entered (they are recorded either way).
    bool enter_dot_folders = true;
    // The root's entries are walked side by side when there are many (a user's library folder: one
    // library each) and links are recorded; the entries come out in the same order either way.
    bool side_by_side = false;
    // Which of the entries a listing types as regular files are looked at, by name: every one when unset.
    // A walk that needs only some files' versions (the rest by their names) spares a look at each other.
    std::function<bool(std::string_view name)> looks_at_file = {};
};

using WalkKind = disk::Kind;

// One entry as a walk looked at it: its path (the root's path joined with the names below it), its level
// (the root is 0), its kind and version under the walk's rule on links (an entry that vanished or a link
// that leads nowhere is missing; a recorded link is a link), and for a folder whether its listing could be
// taken. One look at each entry: nothing is looked at twice. A file the rules do not look at is a file
// as its listing typed it, with no version.
struct EntryIdentity {
    std::string path;
    std::optional<FileVersion> version;
    WalkKind kind = WalkKind::missing;
    std::uint32_t level = 0;
    // The entry itself is a symbolic link (followed or recorded).
    bool link = false;
    bool unlisted = false;
    // Why the entry could not be looked at (it is missing) or its listing could not be taken (unlisted): the
    // system's error; a folder the walk entered already (a loop, a second link to it) has ELOOP, one on
    // another device in a walk that follows links EXDEV, one replaced between the look and its opening
    // ESTALE.
    SystemError error;

    // Why the walk has no listing of the entry: its error, or "not a directory" for one that is no folder.
    SystemError listing_error() const { return error.code != 0 ? error : SystemError{ENOTDIR}; }

    // The entry's path below a root whose path text is `root` ("" for the root itself).
    std::string_view relative_to(std::string_view root) const;

    // Whether the walk looked at the entry, so that its version (none: missing) is what it was then.
    bool looked_at() const { return version.has_value() || kind != WalkKind::file; }

    friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

// What a walk's visitor answers for an entry: a folder is entered only on `enter` (and within the rules);
// `stop` ends the whole walk after this entry.
enum class WalkStep : std::uint8_t { enter, stay_out, stop };

using WalkVisitor = std::function<WalkStep(const EntryIdentity&)>;

// Walks the tree at `root` by `rules`: the root first, then each folder's entries in byte order of their
// names, each looked at relative to its open folder, so no path above it is walked again for each file.
// A folder is entered once in the walk, by its identity, and only when the folder opened is the one looked
// at; a folder not entered for those reasons is recorded unlisted.
// `visit` sees every entry below the root (from several threads at once for a walk side by side) and
// decides which folders are entered; every entry it saw is in the answer.
std::vector<EntryIdentity> walk_tree(const std::filesystem::path& root, const WalkRules& rules,
                                     const WalkVisitor& visit = {});

// A visitor that may refuse what it sees.
using CheckedWalkVisitor = std::function<Result<WalkStep>(const EntryIdentity&)>;

// `walk_tree` with a visitor that may refuse an entry: the walk stops there, and the refusal is the answer
// (the first one of a walk side by side).
Result<std::vector<EntryIdentity>> walk_tree_checked(const std::filesystem::path& root, const WalkRules& rules,
                                                     const CheckedWalkVisitor& visit);

}  // namespace zarn::platform::fs
