#include "platform/fs/tree_identity.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "base/runtime/parallel_tasks.hpp"
#include "platform/fs/content_stream.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::platform::fs {

namespace {

// A tree's top folder with more entries than this has them walked side by side (a user's library
// folder: one library each); deeper folders are walked in order.
constexpr std::size_t k_parallel_entries = 8;

// The names in the open folder, sorted; none when it cannot be listed.
std::optional<std::vector<std::string>> sorted_names(const Fd& folder) {
    const int copy = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(copy), ::closedir);
    if (!listing) {
        ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (errno = 0; const dirent* item = ::readdir(listing.get()); errno = 0) {
        const std::string_view name = item->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    if (errno != 0) {
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

void TreeIdentities::add_tree(const std::filesystem::path& path, std::size_t level_limit) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        m_entries.push_back({path.native(), std::nullopt, false});
        return;
    }
    m_entries.push_back({path.native(), identity_of(status), false});
    if (S_ISDIR(status.st_mode) && level_limit > 0) {
        add_folder(Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), 1, level_limit);
    }
}

// Entries are looked at relative to their open folder: a status read by the whole path would walk
// every folder above it again, for each file of the tree.
void TreeIdentities::add_folder(Fd folder, std::size_t level, std::size_t level_limit) {
    const std::optional<std::vector<std::string>> names =
        folder.valid() ? sorted_names(folder) : std::nullopt;
    if (!names) {
        m_entries.back().unlisted = true;
        return;
    }
    const std::string parent = m_entries.back().path + "/";
    const auto add_name = [&](TreeIdentities& into, const std::string& name) {
        struct stat status {};
        if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            into.m_entries.push_back({parent + name, std::nullopt, false});
            return;
        }
        into.m_entries.push_back({parent + name, identity_of(status), false});
        if (S_ISDIR(status.st_mode) && level < level_limit) {
            into.add_folder(Fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                            level + 1, level_limit);
        }
    };
    if (level > 1 || names->size() <= k_parallel_entries) {
        for (const std::string& name : *names) {
            add_name(*this, name);
        }
        return;
    }
    std::vector<TreeIdentities> parts(names->size());
    runtime::run_in_parallel(names->size(), [&](std::size_t index) {
        add_name(parts[index], (*names)[index]);
        return true;
    });
    for (TreeIdentities& part : parts) {
        std::move(part.m_entries.begin(), part.m_entries.end(), std::back_inserter(m_entries));
    }
}

bool TreeIdentities::settled_before(const std::timespec& read_started) const {
    return std::all_of(m_entries.begin(), m_entries.end(), [&read_started](const EntryIdentity& entry) {
        return !entry.identity || settled_for_reuse(*entry.identity, read_started);
    });
}

SeenIdentities::SeenIdentities(TreeIdentities identities) : m_identities(std::move(identities)) {
    const std::vector<EntryIdentity>& entries = m_identities.entries();
    m_by_path.reserve(entries.size());
    for (const EntryIdentity& entry : entries) {
        // A path recorded twice (two trees that overlap) keeps its first record: both are from this walk.
        m_by_path.emplace(entry.path, &entry);
    }
}

const EntryIdentity* SeenIdentities::find(std::string_view path) const {
    const auto found = m_by_path.find(path);
    return found == m_by_path.end() ? nullptr : found->second;
}

}  // namespace zarn::platform::fs
