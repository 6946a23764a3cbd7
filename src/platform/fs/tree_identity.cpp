#include "platform/fs/tree_identity.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "platform/fs/content_stream.hpp"

namespace zarn::platform::fs {

void TreeIdentities::add_tree(const std::filesystem::path& path, std::size_t level_limit) {
    add_entry(path, 0, level_limit);
}

void TreeIdentities::add_entry(const std::filesystem::path& path, std::size_t level, std::size_t level_limit) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        m_entries.push_back({path.native(), std::nullopt, false});
        return;
    }
    m_entries.push_back({path.native(), identity_of(status), false});
    if (!S_ISDIR(status.st_mode) || level >= level_limit) {
        return;
    }
    auto listed = list_folder_entries(path);
    if (!listed) {
        m_entries.back().unlisted = true;
        return;
    }
    // Listing order is the file system's: sorted, two listings of one folder compare equal.
    std::vector<std::filesystem::path> names;
    names.reserve(listed->size());
    for (FolderEntry& entry : *listed) {
        names.push_back(std::move(entry.path));
    }
    std::sort(names.begin(), names.end());
    for (const std::filesystem::path& name : names) {
        add_entry(name, level + 1, level_limit);
    }
}

bool TreeIdentities::settled_before(const std::timespec& read_started) const {
    return std::all_of(m_entries.begin(), m_entries.end(), [&read_started](const EntryIdentity& entry) {
        return !entry.identity || settled_for_reuse(*entry.identity, read_started);
    });
}

}  // namespace zarn::platform::fs
