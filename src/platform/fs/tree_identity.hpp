#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::platform::fs {

// What one entry of a tree was when it was looked at: its own identity (a final link is not followed),
// none when it could not be read, and for a folder whether its listing could be taken.
struct EntryIdentity {
    std::string path;
    std::optional<FileIdentity> identity;
    bool unlisted = false;

    friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

// The identities of a set of trees, in the order they were taken: two records are equal only when no
// entry was added, removed, renamed or changed in any way between them.
class TreeIdentities {
public:
    // The entry itself; a folder's entries too, down to `level_limit` levels below it (0: the entry
    // alone). Links are recorded, never entered.
    void add_tree(const std::filesystem::path& path, std::size_t level_limit);

    // Whether every entry had settled (changed more than 2 s) before `read_started`, so that an
    // unchanged record proves unchanged content.
    bool settled_before(const std::timespec& read_started) const;

    friend bool operator==(const TreeIdentities&, const TreeIdentities&) = default;

private:
    // The entries of the open folder, whose own record is the last one, at `level` below the tree's top.
    void add_folder(Fd folder, std::size_t level, std::size_t level_limit);

    std::vector<EntryIdentity> m_entries;
};

}  // namespace zarn::platform::fs
