/*
 * Opens, lists, reads and compares files with explicit rules for links, and describes a file's
 * state so that a later change can be noticed. Paths become descriptors first, and the bounded
 * reads then work on the descriptor, so the file that was checked is the file that is read. A look
 * at a file becomes a FileIdentity through `identity_of`, where a Disk in place may alter the
 * times. One or two identities form a FileVersion, which can be turned into words, hashed, and
 * tested for being old enough to rely on. Errors travel as errno values in the lower functions and
 * are worded with the path in the outer ones.
 */
#include "platform/fs/file_access.hpp"

#include "platform/fs/disk.hpp"
#include "platform/fs/ordinary_file.hpp"

#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zarn::platform::fs {

namespace {

constexpr std::size_t k_read_chunk = 64 * 1024;

uint128 modified_millis_of(const struct stat& status) {
    // Goes through `identity_of` so that the times a Disk in place shows count here too.
    return modified_millis(identity_of(status));
}

// A file opened non-blocking waits for its data from now on; false for one that already did.
bool clear_non_blocking(const Fd& file) {
    const int flags = ::fcntl(file.get(), F_GETFL);
    // True just when the flag was set and is now cleared. `read_bounded` retries on that answer,
    // so a second EAGAIN is reported and cannot loop forever.
    return flags >= 0 && (flags & O_NONBLOCK) != 0 && ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

Result<struct stat> stat_no_follow(const std::filesystem::path& path) {
    struct stat status {};
    if (disk::look(path.c_str(), status) != 0) {
        return fail("cannot inspect {}: {}", path.string(), SystemError{errno}.text());
    }
    return status;
}

// The null times set both access and write time to now, on the link itself if `entry` is one. A
// failure is ignored.
void mark_used(const std::filesystem::path& entry) {
    (void)::utimensat(AT_FDCWD, entry.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

SystemResult<void> put_back_write_time(const std::filesystem::path& path, const std::timespec& modified) {
    // The first time is the access time, which UTIME_OMIT leaves alone. The kernel still moves the
    // change time to now, so the call stays visible in a FileIdentity.
    const std::timespec times[2] = {{0, UTIME_OMIT}, modified};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        return last_system_error();
    }
    return {};
}

namespace {

SystemResult<std::vector<FolderEntry>> entries_of(const Fd& folder, const std::filesystem::path& folder_path) {
    // fdopendir takes over its descriptor, so it gets a duplicate of ours, read from its start.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0)),
                                                      ::closedir);
    // A failed duplicate ends here too, since fdopendir then gets -1 and returns null. The
    // duplicate shares its read position with `folder`, which is why the listing is rewound below.
    if (!listing) {
        return last_system_error();
    }
    ::rewinddir(listing.get());
    std::vector<FolderEntry> entries;
    // readdir returns null both at the end and on failure, and errno alone tells them apart. It is
    // cleared before each call, also after a `continue`, because the body may have left it set.
    for (errno = 0; const dirent* item = ::readdir(listing.get()); errno = 0) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        disk::Kind kind = item->d_type == DT_DIR   ? disk::Kind::folder
                          : item->d_type == DT_LNK ? disk::Kind::link
                          : item->d_type == DT_REG ? disk::Kind::file
                                                   : disk::Kind::special;
        // Some file systems do not report the type with the entry, so it takes a look of its own.
        // An entry that cannot be inspected, for example one deleted meanwhile, is left out and
        // does not fail the listing.
        if (item->d_type == DT_UNKNOWN) {
            struct stat status {};
            if (disk::look(folder.get(), item->d_name, status, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            kind = disk::kind_of(status.st_mode);
        }
        entries.push_back({folder_path / name, kind});
    }
    if (errno == 0) {
        // `listed` answers 0 or an errno, so its answer goes through the same check as a readdir
        // failure; the entries already read are then dropped.
        errno = disk::listed(folder.get());
    }
    if (errno != 0) {
        return last_system_error();
    }
    return entries;
}

// A template because the callers bring two error types, ListingError and SystemError; it needs
// nothing of them but `text()`.
template <typename Error>
Result<std::vector<FolderEntry>> worded(std::expected<std::vector<FolderEntry>, Error> entries,
                                        const std::filesystem::path& folder) {
    if (!entries) {
        return fail("cannot list {}: {}", folder.string(), entries.error().text());
    }
    return std::move(*entries);
}

}  // namespace

std::expected<std::vector<FolderEntry>, ListingError> folder_entries(const std::filesystem::path& folder) {
    const Fd opened(disk::open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) {
        // The flag tells the stages apart: false when the folder could not be opened, true when it
        // was open and reading it failed.
        return std::unexpected(ListingError{{errno}, false});
    }
    SystemResult<std::vector<FolderEntry>> entries = entries_of(opened, folder);
    if (!entries) {
        return std::unexpected(ListingError{entries.error(), true});
    }
    return std::move(*entries);
}

disk::Kind followed_kind(const FolderEntry& entry) {
    // Just a link costs another look at the disk; the other kinds are already final.
    return entry.kind == disk::Kind::link ? disk::kind(entry.path, disk::Links::follow) : entry.kind;
}

Result<std::vector<FolderEntry>> list_folder_entries(const std::filesystem::path& folder) {
    return worded(folder_entries(folder), folder);
}

Result<std::vector<FolderEntry>> list_folder_entries(const Fd& folder,
                                                     const std::filesystem::path& folder_path) {
    return worded(entries_of(folder, folder_path), folder_path);
}

namespace {

// The folder `below` the open folder `at`, with no link on the way. A link in the folder's own place
// fails the open as no folder; it is refused as the link it is.
SystemResult<Fd> open_folder_with_no_link(const Fd& at, const std::filesystem::path& below) {
    Fd opened = open_beneath(at, below, O_RDONLY | O_DIRECTORY, LinksInside::refused);
    if (opened.valid()) {
        return opened;
    }
    // Saved first, because the look below may overwrite errno and the original code is what gets
    // returned if this is no link.
    const int code = errno;
    struct stat status {};
    // With O_DIRECTORY and O_NOFOLLOW a link in the last place gives ENOTDIR, the same as a plain
    // file. The look separates the two, so callers get ELOOP for the link and ENOTDIR for the
    // file.
    if (code == ENOTDIR && disk::look(at.get(), below.c_str(), status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
        return std::unexpected(SystemError{ELOOP});
    }
    return std::unexpected(SystemError{code});
}

SystemResult<Fd> open_root_folder() {
    Fd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        return last_system_error();
    }
    return root;
}

}  // namespace

SystemResult<Fd> open_resolved_folder(const std::filesystem::path& folder) {
    ZARN_TRY(refuse_nul(folder.native()));
    if (!folder.is_absolute()) {
        return std::unexpected(SystemError{EINVAL});
    }
    Fd root = ZARN_TRY(open_root_folder());
    const std::filesystem::path below = folder.relative_path();
    // For "/" nothing is left below the root, and opening an empty name would fail with ENOENT, so
    // the root itself is the answer.
    return below.empty() ? SystemResult<Fd>(std::move(root)) : open_folder_with_no_link(root, below);
}

// Walks down from the root one name at a time, making each missing folder relative to the open
// parent, so renaming a folder above cannot redirect the mkdir. For "/a/b/c" with just "a"
// present, MissingParents::create makes "b" and "c"; otherwise the missing "b" ends the call with
// ENOENT. Folders made before a later failure stay.
SystemResult<void> create_resolved_folder(const std::filesystem::path& folder, MissingParents parents) {
    ZARN_TRY(refuse_nul(folder.native()));
    if (!folder.is_absolute()) {
        return std::unexpected(SystemError{EINVAL});
    }
    std::vector<std::filesystem::path> names;
    for (const std::filesystem::path& part : folder.relative_path()) {
        // A trailing slash yields an empty last part. Kept, it would take the place of the last
        // name, and in "/a/b/" the folder "b" would count as a parent.
        if (!part.empty()) {
            names.push_back(part);
        }
    }
    Fd at = ZARN_TRY(open_root_folder());
    for (std::size_t index = 0; index < names.size(); ++index) {
        auto next = open_folder_with_no_link(at, names[index]);
        const bool last = index + 1 == names.size();
        if (!next && next.error().code == ENOENT && (last || parents == MissingParents::create)) {
            // EEXIST means something appeared after the failed open; the second open decides
            // whether it is a folder. The mode 0777 is narrowed by the umask.
            if (::mkdirat(at.get(), names[index].c_str(), 0777) != 0 && errno != EEXIST) {
                return last_system_error();
            }
            // What stands there now is opened the same way: a link made in its place is refused.
            next = open_folder_with_no_link(at, names[index]);
        }
        // The move closes the parent's descriptor, so one folder is held open between steps
        // however deep the path is.
        at = ZARN_TRY(std::move(next));
    }
    return {};
}

Result<void> write_scratch_file(const std::filesystem::path& path, std::string_view bytes) {
    if (auto checked = refuse_nul(path.native()); !checked) {
        return fail("cannot write {}: {}", path.string(), checked.error().text());
    }
    // Written over in place and cut to length afterwards: a file emptied on opening is flushed to the
    // disk by ext4 when it is closed, which made each such write take twenty times as long.
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) {
        return fail("cannot write {}: {}", path.string(), SystemError{errno}.text());
    }
    if (auto written = write_all(file, bytes); !written) {
        return fail("cannot write {}: {}", path.string(), written.error().text());
    }
    // Writing 4 bytes over an old 10 leaves 6 old ones behind them until this cut. If the write or
    // the cut fails, the file may hold new bytes followed by old ones.
    if (::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0) {
        return fail("cannot write {}: {}", path.string(), SystemError{errno}.text());
    }
    return {};
}

namespace {

// Words the failures of an open that refuses links. The link and the not-ordinary cases are picked
// out before the general message, since k_not_ordinary_file needs wording of its own.
Result<Fd> regular_no_follow(SystemResult<Fd> file, const std::filesystem::path& path) {
    if (!file) {
        if (file.error().code == ELOOP) {
            return fail("refusing to follow a link: {}", path.string());
        }
        if (file.error().code == k_not_ordinary_file) {
            return fail("not an ordinary file: {}", path.string());
        }
        return fail("cannot open {}: {}", path.string(), file.error().text());
    }
    return std::move(*file);
}

}  // namespace

Result<Fd> open_regular_no_follow(const std::filesystem::path& path) {
    return regular_no_follow(open_ordinary_file(path, FinalLink::refuse), path);
}

// On failure the Fd is invalid and errno still holds the reason. RESOLVE_BENEATH refuses absolute
// paths and a ".." that leaves `root`. With LinksInside::followed, links in the folders on the way
// may be taken if they stay beneath `root`, but O_NOFOLLOW still refuses one in the last place.
Fd open_beneath(const Fd& root, const std::filesystem::path& relative, int flags, LinksInside links) {
    return Fd(disk::open_resolving(
        root.get(), relative.c_str(), flags | O_NOFOLLOW | O_CLOEXEC,
        RESOLVE_BENEATH | (links == LinksInside::followed ? RESOLVE_NO_MAGICLINKS : RESOLVE_NO_SYMLINKS)));
}

// Reads from the current position to the end, so `max_bytes` limits what is left and not the whole
// file: at offset 40 of 100 bytes, 60 count.
Result<std::string> read_bounded(const Fd& file, std::size_t max_bytes, const std::filesystem::path& path) {
    // What is left of an ordinary file refuses it before any byte is read and sizes the string once: one
    // grown block by block copies itself into fresh memory at each doubling, and a build's large reads
    // paid for those pages. The reads still bound a file that grows.
    struct stat status {};
    const off_t offset = ::lseek(file.get(), 0, SEEK_CUR);
    std::string content;
    // Pipes, and files whose reported size is not beyond the offset, skip the early check and are
    // bounded by the loop alone.
    if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) && offset >= 0 &&
        status.st_size > offset) {
        const auto rest = static_cast<std::uint64_t>(status.st_size - offset);
        if (rest > max_bytes) {
            return fail("file is larger than {} bytes: {}", max_bytes, path.string());
        }
        content.reserve(static_cast<std::size_t>(rest));
    }
    char buffer[k_read_chunk];
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            const int code = errno;
            // EAGAIN comes from a descriptor opened non-blocking; once the flag is cleared, the
            // repeated read waits for data.
            if (code == EINTR || (code == EAGAIN && clear_non_blocking(file))) {
                continue;
            }
            return fail("cannot read {}: {}", path.string(), SystemError{code}.text());
        }
        if (count == 0) {
            return content;
        }
        // `content` never exceeds `max_bytes`, so the subtraction cannot wrap, whereas adding the
        // sizes could. With a limit of 10 and 8 bytes held, a read of 2 is accepted and one of 3
        // is refused.
        if (static_cast<std::size_t>(count) > max_bytes - content.size()) {
            return fail("file is larger than {} bytes: {}", max_bytes, path.string());
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

Result<std::string> read_regular_file_bounded(const std::filesystem::path& path, std::size_t max_bytes) {
    const Fd file =
        ZARN_TRY(regular_no_follow(open_ordinary_file_at(AT_FDCWD, path, FinalLink::refuse), path));
    return read_bounded(file, max_bytes, path);
}

Result<std::string> read_regular_file_bounded_at(const Fd& folder, const std::filesystem::path& relative,
                                                 std::size_t max_bytes) {
    const Fd file = ZARN_TRY(
        regular_no_follow(open_ordinary_file_at(folder.get(), relative, FinalLink::refuse), relative));
    return read_bounded(file, max_bytes, relative);
}

bool holds_exactly(const std::filesystem::path& path, std::string_view bytes) {
    return holds_exactly(path, std::span<const std::string_view>(&bytes, 1));
}

// Compares the file with the pieces joined end to end, without building the joined text. A file
// that cannot be opened, inspected or read counts as different.
bool holds_exactly(const std::filesystem::path& path, std::span<const std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) {
        size += piece.size();
    }
    const auto file = open_ordinary_file_at(AT_FDCWD, path, FinalLink::refuse);
    struct stat status {};
    // A different size settles the answer before a byte is read.
    if (!file || ::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != size) {
        return false;
    }
    char buffer[k_read_chunk];
    std::size_t compared = 0;
    auto piece = pieces.begin();
    std::size_t offset = 0;  // into *piece
    while (true) {
        const ssize_t count = ::read(file->get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // A file that shrank after the size check ends early, with `compared` short of `size`.
            return count == 0 && compared == size;
        }
        std::string_view block(buffer, static_cast<std::size_t>(count));
        // Catches a file that grew after the size check, and keeps the loop below from running
        // past the last piece.
        if (block.size() > size - compared) {
            return false;
        }
        compared += block.size();
        // Blocks and pieces end at different places. For "abc" and "de", a block "abcd" matches
        // all of the first piece and one byte of the second, so the next block continues at offset
        // 1. An empty piece matches with length 0 and is stepped over.
        while (!block.empty()) {
            const std::string_view rest = piece->substr(offset);
            const std::size_t length = std::min(rest.size(), block.size());
            if (rest.substr(0, length) != block.substr(0, length)) {
                return false;
            }
            block.remove_prefix(length);
            offset += length;
            if (offset == piece->size()) {
                ++piece;
                offset = 0;
            }
        }
    }
}

Result<std::string> read_file_following_links_bounded(const std::filesystem::path& path,
                                                      std::size_t max_bytes) {
    auto file = open_ordinary_file(path, FinalLink::follow);
    if (!file) {
        if (file.error().code == k_not_ordinary_file) {
            return fail("not a regular file: {}", path.string());
        }
        return fail("cannot open {}: {}", path.string(), file.error().text());
    }
    return read_bounded(*file, max_bytes, path);
}

// The size and write time alone would miss a same-size edit whose write time was put back; the
// change time moves even then.
bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

FileIdentity identity_of(const struct stat& status) {
    FileIdentity identity{status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size),
                          status.st_mtim, status.st_ctim};
    // A Disk in place may rewrite the times here, so comparisons, ages and hashes built on
    // identities agree on what they see.
    if (Disk* other = disk::in_place()) {
        other->show_times(identity.device, identity.modified, identity.changed);
    }
    return identity;
}

// A file changed just before the read might change again within the same time stamp step and look
// unchanged, so a margin of two seconds is required. The comparison is strict: for a read started
// at 10.0 s, a change at 7.9 s is settled and one at 8.0 s is not.
bool settled_for_reuse(std::int64_t changed_ns, std::int64_t read_started_ns) {
    constexpr std::int64_t k_settle_ns = 2'000'000'000;
    return changed_ns < read_started_ns - k_settle_ns;
}

bool settled_for_reuse(const FileIdentity& identity, const std::timespec& read_started) {
    const auto nanoseconds = [](const std::timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return settled_for_reuse(nanoseconds(identity.changed), nanoseconds(read_started));
}

// For a followed link both the link and its target are recorded, since pointing the link elsewhere
// and writing to the target are separate changes. A link whose target cannot be inspected has no
// version at all.
std::optional<FileVersion> file_version(const std::filesystem::path& path, FinalLink final_link) {
    struct stat own {};
    if (disk::look(path.c_str(), own) != 0) {
        return std::nullopt;
    }
    if (final_link == FinalLink::refuse || !S_ISLNK(own.st_mode)) {
        return FileVersion{identity_of(own), std::nullopt};
    }
    struct stat target {};
    if (disk::look_following(path.c_str(), target) != 0) {
        return std::nullopt;
    }
    return FileVersion{identity_of(own), identity_of(target)};
}

bool settled_for_reuse(const FileVersion& version, const std::timespec& read_started) {
    return settled_for_reuse(version.own, read_started) &&
           (!version.target || settled_for_reuse(*version.target, read_started));
}

std::timespec file_clock_now() {
    return disk::now();
}

// The order of these seven words is a contract with `identity_from_words` and feeds
// `hash_version`, so reordering them changes stored words and hashes. Negative seconds wrap to
// large unsigned values and convert back unchanged.
IdentityWords identity_words(const FileIdentity& identity) {
    return {static_cast<std::uint64_t>(identity.device),
            static_cast<std::uint64_t>(identity.inode),
            identity.size,
            static_cast<std::uint64_t>(identity.modified.tv_sec),
            static_cast<std::uint64_t>(identity.modified.tv_nsec),
            static_cast<std::uint64_t>(identity.changed.tv_sec),
            static_cast<std::uint64_t>(identity.changed.tv_nsec)};
}

FileIdentity identity_from_words(const IdentityWords& words) {
    return FileIdentity{static_cast<dev_t>(words[0]),
                        static_cast<ino_t>(words[1]),
                        words[2],
                        {static_cast<std::time_t>(words[3]), static_cast<long>(words[4])},
                        {static_cast<std::time_t>(words[5]), static_cast<long>(words[6])}};
}

std::vector<std::uint64_t> version_words(const FileVersion& version) {
    std::vector<std::uint64_t> words;
    for (const FileIdentity* identity : {&version.own, version.target ? &*version.target : nullptr}) {
        if (identity != nullptr) {
            const IdentityWords taken = identity_words(*identity);
            words.insert(words.end(), taken.begin(), taken.end());
        }
    }
    return words;
}

std::optional<FileVersion> version_from_words(const std::vector<std::uint64_t>& words) {
    IdentityWords own{};
    IdentityWords target{};
    // Seven words are a file alone and fourteen a link with its target; other lengths, including
    // none, are rejected before the copies below read from `words`.
    if (words.size() != own.size() && words.size() != 2 * own.size()) {
        return std::nullopt;
    }
    std::copy_n(words.begin(), own.size(), own.begin());
    FileVersion version{identity_from_words(own), std::nullopt};
    if (words.size() == 2 * own.size()) {
        std::copy_n(words.begin() + static_cast<std::ptrdiff_t>(own.size()), target.size(), target.begin());
        version.target = identity_from_words(target);
    }
    return version;
}

void hash_version(hash::Sha256& hash, const std::optional<FileVersion>& version) {
    const auto feed = [&hash](const FileIdentity& identity) {
        for (const std::uint64_t word : identity_words(identity)) {
            hash.update_u64_le(word);
        }
    };
    // The count of identities goes first: 0 for no version, 1 for a file, 2 with a target. It
    // marks where the version ends, so data hashed after it cannot pass for a second identity.
    hash.update_u64_le(version ? 1 + (version->target ? 1 : 0) : 0);
    if (version) {
        feed(version->own);
        if (version->target) {
            feed(*version->target);
        }
    }
}

bool changed_before(const FileVersion& version, const std::timespec& instant) {
    const auto before = [&instant](const FileIdentity& identity) {
        const std::timespec& changed = identity.changed;
        // Zero nanoseconds may mean a file system that keeps whole seconds, where the real change
        // can lie later than shown. A change shown as 10 s therefore counts as before 12.0 s but
        // not before 11.9 s. Finer times are compared exactly, and an equal instant is not before.
        if (changed.tv_nsec == 0) {
            return changed.tv_sec + 2 <= instant.tv_sec;
        }
        return changed.tv_sec < instant.tv_sec ||
               (changed.tv_sec == instant.tv_sec && changed.tv_nsec < instant.tv_nsec);
    };
    return before(version.own) && (!version.target || before(*version.target));
}

// Looks through the descriptor, so the answer concerns the open file even if `path` now names
// another one; `path` serves the message.
Result<FileIdentity> file_identity(const Fd& file, const std::filesystem::path& path) {
    struct stat status {};
    if (disk::look(file.get(), status) != 0) {
        return fail("cannot inspect {}: {}", path.string(), SystemError{errno}.text());
    }
    return identity_of(status);
}

Result<std::filesystem::path> final_path(const Fd& file) {
    // The kernel keeps this link pointing at the open file's present path, with links resolved.
    // For a deleted file Linux appends " (deleted)" to the text.
    const std::filesystem::path link = "/proc/self/fd/" + std::to_string(file.get());
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(link, error);
    if (error) {
        return fail("cannot resolve {}: {}", link.string(), error.message());
    }
    return target;
}

uint128 modified_millis(const FileIdentity& identity) {
    // A time before 1970 would turn into a huge value in the unsigned conversion, so it becomes 0.
    // Otherwise 5 s and 123,456,789 ns give 5123.
    if (identity.modified.tv_sec < 0) {
        return 0;
    }
    return static_cast<uint128>(identity.modified.tv_sec) * 1000 +
           static_cast<uint128>(identity.modified.tv_nsec / 1'000'000);
}

// A file that cannot be inspected also answers 0, so 0 does not prove that the file exists.
uint128 file_modified_millis(const std::filesystem::path& path) {
    struct stat status {};
    return disk::look_following(path.c_str(), status) != 0 ? 0 : modified_millis_of(status);
}

std::optional<uint128> regular_file_modified_millis(const std::filesystem::path& path) {
    struct stat status {};
    if (disk::look_following(path.c_str(), status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return modified_millis_of(status);
}

bool dates_changes_independently(std::int64_t type) {
    // FAT (also vfat, msdos) and exFAT keep write, access and creation times only; the kernel answers the
    // write time for the change time.
    constexpr std::array<std::int64_t, 2> k_undated{MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC};
    // Where the change time merely repeats the write time, putting back the write time would hide
    // an edit, so these types answer false.
    return std::ranges::find(k_undated, type) == k_undated.end();
}

bool on_dated_file_system(const std::filesystem::path& file) {
    const std::optional<std::int64_t> type = disk::file_system_type(file.c_str());
    // An unknown type counts as not dated, so callers do not rely on change times there.
    return type && dates_changes_independently(*type);
}

}  // namespace zarn::platform::fs
