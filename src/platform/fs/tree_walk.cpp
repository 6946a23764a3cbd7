#include "platform/fs/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <expected>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "base/runtime/parallel_tasks.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::platform::fs {

namespace {

// A root with more entries than this has them walked side by side; fewer are not worth the threads.
constexpr std::size_t k_parallel_entries = 8;

// A name in a folder's listing, and whether the listing types it as a regular file.
struct ListedName {
    std::string name;
    bool regular_file = false;
    friend auto operator<=>(const ListedName&, const ListedName&) = default;
};

// The names in the open folder, sorted; the system's error when it cannot be listed.
std::expected<std::vector<ListedName>, SystemError> sorted_names(const Fd& folder) {
    const int copy = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return std::unexpected(SystemError{errno});
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(copy), ::closedir);
    if (!listing) {
        const int error = errno;
        ::close(copy);
        return std::unexpected(SystemError{error});
    }
    std::vector<ListedName> names;
    for (errno = 0; const dirent* item = ::readdir(listing.get()); errno = 0) {
        const std::string_view name = item->d_name;
        if (name != "." && name != "..") {
            names.push_back({std::string(name), item->d_type == DT_REG});
        }
    }
    if (errno == 0) {
        errno = disk::listed(folder.get());
    }
    if (errno != 0) {
        return std::unexpected(SystemError{errno});
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The entry `name` of the open folder `at` (AT_FDCWD with a whole path for the root), looked at once under
// the rule on links.
EntryIdentity look_at(int at, const char* name, std::string path, std::uint32_t level, WalkLinks links) {
    EntryIdentity entry{std::move(path), std::nullopt, WalkKind::missing, level, false, false, {}};
    struct stat own {};
    if (disk::look(at, name, own, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.error = SystemError{errno};
        return entry;
    }
    entry.version = FileVersion{identity_of(own), std::nullopt};
    entry.kind = disk::kind_of(own.st_mode);
    entry.link = S_ISLNK(own.st_mode);
    if (!entry.link || links == WalkLinks::record) {
        return entry;
    }
    struct stat target {};
    if (disk::look(at, name, target, 0) != 0) {
        entry.kind = WalkKind::missing;
        entry.error = SystemError{errno};
        return entry;
    }
    entry.version->target = identity_of(target);
    entry.kind = disk::kind_of(target.st_mode);
    return entry;
}

struct FolderKey {
    dev_t device;
    ino_t inode;
    friend bool operator==(const FolderKey&, const FolderKey&) = default;
    friend auto operator<=>(const FolderKey&, const FolderKey&) = default;
};

FolderKey key_of(const EntryIdentity& folder) {
    const FileIdentity& identity = folder.version->target ? *folder.version->target : folder.version->own;
    return {identity.device, identity.inode};
}

class Walk {
public:
    Walk(const WalkRules& rules, const WalkVisitor& visit, dev_t root_device)
        : m_rules(rules), m_visit(visit), m_root_device(root_device) {}

    // `folder` is open, its entry the last of `into`.
    void add_folder(std::vector<EntryIdentity>& into, const Fd& folder) {
        const std::expected<std::vector<ListedName>, SystemError> names = sorted_names(folder);
        if (!names) {
            refuse(into.back(), names.error());
            return;
        }
        const std::string parent = into.back().path + "/";
        const auto level = static_cast<std::uint32_t>(into.back().level + 1);
        const auto add_name = [&](std::vector<EntryIdentity>& part, const ListedName& listed) {
            if (m_stopped.load(std::memory_order_relaxed)) {
                return;
            }
            const std::string& name = listed.name;
            if (listed.regular_file && m_rules.looks_at_file && !m_rules.looks_at_file(name)) {
                part.push_back({parent + name, std::nullopt, WalkKind::file, level, false, false, {}});
            } else {
                part.push_back(look_at(folder.get(), name.c_str(), parent + name, level, m_rules.links));
            }
            const WalkStep step = m_visit ? m_visit(part.back()) : WalkStep::enter;
            if (step == WalkStep::stop) {
                m_stopped.store(true, std::memory_order_relaxed);
                return;
            }
            if (step == WalkStep::enter && enters(part.back(), name)) {
                enter(part, folder.get(), name.c_str());
            }
        };
        // A walk that follows links goes one folder at a time, so that of two links to one folder the
        // first in order is the one entered.
        if (level > 1 || !m_rules.side_by_side || m_rules.links == WalkLinks::follow ||
            names->size() <= k_parallel_entries) {
            for (const ListedName& listed : *names) {
                add_name(into, listed);
            }
            return;
        }
        std::vector<std::vector<EntryIdentity>> parts(names->size());
        runtime::run_in_parallel(names->size(), [&](std::size_t index) {
            add_name(parts[index], (*names)[index]);
            return true;
        });
        for (std::vector<EntryIdentity>& part : parts) {
            std::move(part.begin(), part.end(), std::back_inserter(into));
        }
    }

    // Enters the folder entry last in `into`, named `name` in the open folder `at`: once in the whole walk,
    // on the root's device when links are followed, and only when what opens is the folder looked at.
    void enter(std::vector<EntryIdentity>& into, int at, const char* name) {
        EntryIdentity& entry = into.back();
        const FolderKey key = key_of(entry);
        if (m_rules.links == WalkLinks::follow && key.device != m_root_device) {
            refuse(entry, SystemError{EXDEV});
            return;
        }
        if (!first_visit(key)) {
            refuse(entry, SystemError{ELOOP});  // a loop, or another way to a folder walked already
            return;
        }
        const int no_follow = m_rules.links == WalkLinks::record ? O_NOFOLLOW : 0;
        const Fd folder(disk::open(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow));
        if (!folder.valid()) {
            refuse(entry, SystemError{errno});
            return;
        }
        struct stat opened {};
        if (disk::look(folder.get(), opened) != 0) {
            refuse(entry, SystemError{errno});
            return;
        }
        if (opened.st_dev != key.device || opened.st_ino != key.inode) {
            refuse(entry, SystemError{ESTALE});  // replaced since it was looked at
            return;
        }
        add_folder(into, folder);
    }

    bool enters(const EntryIdentity& entry, std::string_view name) const {
        return entry.kind == WalkKind::folder && entry.level < m_rules.depth &&
               (m_rules.enter_dot_folders || !name.starts_with('.'));
    }

private:
    static void refuse(EntryIdentity& folder, SystemError error) {
        folder.unlisted = true;
        folder.error = error;
    }

    bool first_visit(const FolderKey& key) {
        const std::lock_guard lock(m_visited_mutex);
        return m_visited.insert(key).second;
    }

    const WalkRules& m_rules;
    const WalkVisitor& m_visit;
    const dev_t m_root_device;
    std::atomic<bool> m_stopped{false};
    std::mutex m_visited_mutex;
    std::set<FolderKey> m_visited;
};

}  // namespace

std::string_view EntryIdentity::relative_to(std::string_view root) const {
    const std::string_view whole = path;
    return whole.size() > root.size() ? whole.substr(root.size() + 1) : std::string_view{};
}

std::vector<EntryIdentity> walk_tree(const std::filesystem::path& root, const WalkRules& rules,
                                     const WalkVisitor& visit) {
    std::vector<EntryIdentity> entries;
    entries.push_back(look_at(AT_FDCWD, root.c_str(), root.native(), 0, rules.links));
    if (entries.back().kind == WalkKind::folder && rules.depth > 0) {
        Walk walk(rules, visit, key_of(entries.back()).device);
        walk.enter(entries, AT_FDCWD, root.c_str());
    }
    return entries;
}

Result<std::vector<EntryIdentity>> walk_tree_checked(const std::filesystem::path& root, const WalkRules& rules,
                                                     const CheckedWalkVisitor& visit) {
    std::mutex mutex;
    std::optional<Error> refusal;
    std::vector<EntryIdentity> entries = walk_tree(root, rules, [&](const EntryIdentity& entry) {
        Result<WalkStep> step = visit(entry);
        if (step) {
            return *step;
        }
        const std::lock_guard lock(mutex);
        if (!refusal) {
            refusal = std::move(step.error());
        }
        return WalkStep::stop;
    });
    if (refusal) {
        return std::unexpected(std::move(*refusal));
    }
    return entries;
}

}  // namespace zarn::platform::fs
