#include "platform/fs/temp_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::platform::fs {

SystemResult<Fd> open_folder(const std::filesystem::path& folder) {
    ZARN_TRY(refuse_nul(folder.native()));
    const std::filesystem::path& target = folder.empty() ? std::filesystem::path(".") : folder;
    Fd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return last_system_error();
    }
    return fd;
}

TempFile::TempFile(std::filesystem::path folder_path, Fd folder, std::string name, Fd file)
    : m_folder_path(std::move(folder_path)),
      m_folder(std::move(folder)),
      m_name(std::move(name)),
      m_file(std::move(file)) {}

SystemResult<TempFile> TempFile::create(const std::filesystem::path& folder, std::string name, mode_t mode) {
    return create(ZARN_TRY(open_folder(folder)), folder, std::move(name), mode);
}

SystemResult<TempFile> TempFile::create_in_resolved(const std::filesystem::path& folder, std::string name,
                                                    mode_t mode) {
    return create(ZARN_TRY(open_resolved_folder(folder)), folder, std::move(name), mode);
}

SystemResult<TempFile> TempFile::create(const Fd& folder, const std::filesystem::path& folder_path,
                                        std::string name, mode_t mode) {
    ZARN_TRY(refuse_nul(name));
    // The temporary file keeps a descriptor of its own for its folder.
    Fd folder_fd(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder_fd.valid()) {
        return last_system_error();
    }
    Fd file(
        ::openat(folder_fd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) {
        return last_system_error();
    }
    TempFile temp(folder_path, std::move(folder_fd), std::move(name), std::move(file));
    if (::flock(temp.m_file.get(), LOCK_EX) != 0) {
        return last_system_error();
    }
    // A cleaner may have taken the lock first and unlinked the fresh file; the caller retries.
    struct stat status {};
    if (::fstat(temp.m_file.get(), &status) != 0) {
        return last_system_error();
    }
    if (status.st_nlink == 0) {
        temp.release();
        return std::unexpected(SystemError{ENOENT});
    }
    return temp;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove();
        m_folder_path = std::move(other.m_folder_path);
        m_folder = std::move(other.m_folder);
        m_name = std::move(other.m_name);
        m_file = std::move(other.m_file);
        m_owned = std::exchange(other.m_owned, false);
        m_flushed = other.m_flushed;
    }
    return *this;
}

TempFile::~TempFile() {
    remove();
}

void TempFile::remove() {
    if (m_owned && m_folder.valid() && m_file.valid()) {
        ::unlinkat(m_folder.get(), m_name.c_str(), 0);
    }
    m_owned = false;
}

SystemResult<void> TempFile::flush() {
    ZARN_TRY(sync(m_file));
    m_flushed = true;
    return {};
}

SystemResult<void> TempFile::move_into_place(std::string_view destination_name, ExistingFile existing,
                                             Durability durability) {
    ZARN_TRY(refuse_nul(destination_name));
    const bool flushed = durability == Durability::flushed;
    if (flushed && !m_flushed) {
        ZARN_TRY(sync(m_file));
    }
    const std::string destination(destination_name);
    if (!flushed && existing == ExistingFile::replace) {
        return exchange_into_place(destination);
    }
    const int flags = existing == ExistingFile::keep ? RENAME_NOREPLACE : 0;
    if (::renameat2(m_folder.get(), m_name.c_str(), m_folder.get(), destination.c_str(), flags) != 0) {
        return last_system_error();
    }
    release();
    // The rename is durable only once the folder itself is flushed.
    return flushed ? sync(m_folder) : SystemResult<void>{};
}

// ext4 writes a file's bytes out before a rename that replaces another file with it, which cost each
// rebuildable replacement a tenth of a millisecond. Swapping the two names and removing the old file
// under ours skips that and is as atomic: the destination always names one whole file.
SystemResult<void> TempFile::exchange_into_place(const std::string& destination) {
    const int folder = m_folder.get();
    if (::renameat2(folder, m_name.c_str(), folder, destination.c_str(), RENAME_EXCHANGE) != 0) {
        // Nothing to swap with, or a file system that cannot swap: the plain move.
        if ((errno != ENOENT && errno != EINVAL) ||
            ::renameat(folder, m_name.c_str(), folder, destination.c_str()) != 0) {
            return last_system_error();
        }
    } else if (::unlinkat(folder, m_name.c_str(), 0) != 0 && errno == EISDIR) {
        // A folder stood there, which a rename does not replace: it gets its name back.
        ::renameat2(folder, m_name.c_str(), folder, destination.c_str(), RENAME_EXCHANGE);
        return std::unexpected(SystemError{EISDIR});
    }
    // An old file whose removal failed otherwise is left under our name, with no lock on it, for the
    // sweep of dead writers' files.
    release();
    return {};
}

SystemResult<void> sync_folder(const std::filesystem::path& folder) {
    return sync(ZARN_TRY(open_folder(folder)));
}

SweptFolder::SweptFolder(const std::filesystem::path& folder)
    : root(folder.parent_path()), below(folder.filename()) {}

SweptFolder::SweptFolder(std::filesystem::path root, std::filesystem::path below)
    : root(std::move(root)), below(std::move(below)) {}

SystemResult<Fd> open_swept_folder(const SweptFolder& place) {
    Fd root = ZARN_TRY(open_folder(place.root));
    if (place.below.empty()) {
        return root;
    }
    ZARN_TRY(refuse_nul(place.below.native()));
    Fd folder = open_beneath(root, place.below, O_RDONLY | O_DIRECTORY, LinksInside::refused);
    if (!folder.valid()) {
        return last_system_error();
    }
    return folder;
}

namespace {

// The names in an open folder, without "." and "..".
std::vector<std::string> names_in(const Fd& folder) {
    std::vector<std::string> names;
    // fdopendir takes over its descriptor, so it gets a duplicate of ours.
    DIR* listing = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

// Removes `name` of the open folder `folder` with everything below it, each folder opened with no link
// and emptied through its descriptor: a link inside goes as itself. `stopped` is asked before each entry;
// false when it said stop, what was not reached left in place.
bool remove_entry_until(int folder, const char* name, const std::function<bool()>& stopped) {
    if (stopped()) {
        return false;
    }
    Fd inner(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.valid()) {
        ::unlinkat(folder, name, 0);
        return true;
    }
    for (const std::string& entry : names_in(inner)) {
        if (!remove_entry_until(inner.get(), entry.c_str(), stopped)) {
            return false;
        }
    }
    ::unlinkat(folder, name, AT_REMOVEDIR);
    return true;
}

void remove_entry_at(int folder, const char* name) {
    (void)remove_entry_until(folder, name, [] { return false; });
}

// Whether `name` in `folder` is a link, which no writer of ours makes or locks: it goes as itself.
bool removed_as_link(int folder, const char* name) {
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(named.st_mode)) {
        return false;
    }
    ::unlinkat(folder, name, 0);
    return true;
}

// Whether the open `candidate` is still what `name` of `folder` denotes, of the file type `type`.
bool still_named(int folder, const char* name, const Fd& candidate, mode_t type) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(candidate.get(), &opened) == 0 &&
           ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && (named.st_mode & S_IFMT) == type &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Removes one candidate file only when no live writer holds it and the name still denotes the file we
// locked.
void remove_if_abandoned(int folder, const char* name) {
    if (removed_as_link(folder, name)) {
        return;
    }
    Fd candidate(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (candidate.valid() && ::flock(candidate.get(), LOCK_EX | LOCK_NB) == 0 &&
        still_named(folder, name, candidate, S_IFREG)) {
        ::unlinkat(folder, name, 0);
    }
}

// Removes one candidate folder with its content only when no live owner holds it and the name still
// denotes the folder we locked.
void remove_folder_if_abandoned(int folder, const char* name) {
    if (removed_as_link(folder, name)) {
        return;
    }
    Fd candidate(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!candidate.valid() || ::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0 ||
        !still_named(folder, name, candidate, S_IFDIR)) {
        return;
    }
    for (const std::string& entry : names_in(candidate)) {
        remove_entry_at(candidate.get(), entry.c_str());
    }
    ::unlinkat(folder, name, AT_REMOVEDIR);
}

// Calls `remove` with the folder and each name of `prefix` + unique part + `suffix` in it.
void for_each_candidate(const Fd& folder, std::string_view prefix, std::string_view suffix,
                        const std::function<bool(std::string_view)>& is_unique_part,
                        void (*remove)(int, const char*)) {
    for (const std::string& name : names_in(folder)) {
        if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
            name.ends_with(suffix) &&
            is_unique_part(
                std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size()))) {
            remove(folder.get(), name.c_str());
        }
    }
}

void for_each_candidate(const SweptFolder& place, std::string_view prefix, std::string_view suffix,
                        const std::function<bool(std::string_view)>& is_unique_part,
                        void (*remove)(int, const char*)) {
    if (auto folder = open_swept_folder(place)) {
        for_each_candidate(*folder, prefix, suffix, is_unique_part, remove);
    }
}

}  // namespace

void remove_stale_temps(const SweptFolder& folder, std::string_view prefix, std::string_view suffix,
                        const std::function<bool(std::string_view)>& is_unique_part) {
    for_each_candidate(folder, prefix, suffix, is_unique_part, remove_if_abandoned);
}

void remove_stale_temps(const Fd& folder, std::string_view prefix, std::string_view suffix,
                        const std::function<bool(std::string_view)>& is_unique_part) {
    for_each_candidate(folder, prefix, suffix, is_unique_part, remove_if_abandoned);
}

void remove_abandoned_folders(const SweptFolder& folder, std::string_view prefix,
                              const std::function<bool(std::string_view)>& is_unique_part) {
    for_each_candidate(folder, prefix, "", is_unique_part, remove_folder_if_abandoned);
}

bool remove_entry_no_follow(const Fd& folder, const std::string& name, const std::function<bool()>& stopped) {
    return remove_entry_until(folder.get(), name.c_str(), stopped);
}

SystemResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return last_system_error();
    }
    return {};
}

}  // namespace zarn::platform::fs
