#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/hash/sha256.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::platform::fs {

__extension__ typedef unsigned __int128 uint128;

// Metadata of the entry itself; a final link is reported, not followed.
Result<struct stat> stat_no_follow(const std::filesystem::path& path);

// Sets the entry's modification time to now (a final link's own): the use that the stores bounded by
// least recent use count.
void mark_used(const std::filesystem::path& entry);

// Gives the file at `path` (a final link followed) back the write time `modified` a raw look
// (`disk::look_following`) took before it was replaced: the kernel's own stamp, so a disk in place shows
// the time it showed before. The access time is left as it is.
SystemResult<void> put_back_write_time(const std::filesystem::path& path, const std::timespec& modified);

struct FolderEntry {
    std::filesystem::path path;
    // Never missing.
    disk::Kind kind = disk::Kind::special;
};

// The entries of a folder (without "." and "..") with their own kinds, links not followed, in listing
// order. The kinds come with the listing where the file system gives them, so a long folder costs no
// status read per entry; an entry that vanishes before its kind can be read is left out.
Result<std::vector<FolderEntry>> list_folder_entries(const std::filesystem::path& folder);

// Why a folder's entries cannot be had: the system's error, and whether the folder was opened and its
// listing broke off, for a caller that tells a folder it cannot open from one it cannot read to the end.
struct ListingError : SystemError {
    bool broke_off = false;

    friend bool operator==(const ListingError&, const ListingError&) = default;
};

// The same with the system's error when the listing cannot be taken, for a caller that words it itself.
std::expected<std::vector<FolderEntry>, ListingError> folder_entries(const std::filesystem::path& folder);

// A listed entry's kind with a final link followed, as a look that follows links tells it: what a link
// leads to (missing when it leads nowhere), any other entry as listed with no further look.
disk::Kind followed_kind(const FolderEntry& entry);

// The same for a folder already open, `folder_path` naming it in the entries and messages.
Result<std::vector<FolderEntry>> list_folder_entries(const Fd& folder,
                                                     const std::filesystem::path& folder_path);

// The folder of an absolute path resolved earlier, opened below "/" with no link anywhere on the way: a
// link there was put in place since the path was resolved, and is refused with ELOOP.
SystemResult<Fd> open_resolved_folder(const std::filesystem::path& folder);

// Whether a folder is created where its parent is missing too (all missing folders on the way), or
// only where its parent exists.
enum class MissingParents { refuse, create };

// Creates the folder at an absolute path resolved earlier, each folder on the way opened with no link
// (any link there was put in place since) and each missing one made in the one opened before it. An
// existing folder is no error; a link in the place of one of them fails with ELOOP, and nothing is made
// past it.
SystemResult<void> create_resolved_folder(const std::filesystem::path& folder, MissingParents parents);

// Opens an ordinary file for reading; a final link, folder, device or pipe is refused.
Result<Fd> open_regular_no_follow(const std::filesystem::path& path);

// Whether a link on the way below a root is followed (when it stays below the root) or refused.
enum class LinksInside { followed, refused };

// Opens `relative` below the open folder `root` without ever leaving it (no "..", absolute link or
// link target outside it, no /proc magic link) and without following a final link; `flags` are the
// open flags. An invalid handle on failure, with errno set.
Fd open_beneath(const Fd& root, const std::filesystem::path& relative, int flags, LinksInside links);

// Reads the rest of the file, refusing one with more than `max_bytes` bytes; a file opened
// non-blocking is made to wait should a read answer that it would block.
// `path` only names the file in messages.
Result<std::string> read_bounded(const Fd& file, std::size_t max_bytes, const std::filesystem::path& path);

// The whole content of an ordinary file (no final link) of at most `max_bytes` bytes.
Result<std::string> read_regular_file_bounded(const std::filesystem::path& path, std::size_t max_bytes);

// The same for `relative` resolved from the open folder `folder` as openat resolves it: no walk of the
// folder's own path for each of many files below it.
Result<std::string> read_regular_file_bounded_at(const Fd& folder, const std::filesystem::path& relative,
                                                 std::size_t max_bytes);

// Whether the ordinary file at `path` (no final link) holds exactly `bytes`: the sizes are compared first,
// then the content block by block up to the first difference, never read whole into memory.
bool holds_exactly(const std::filesystem::path& path, std::string_view bytes);
// The same for the bytes of `pieces` one after another.
bool holds_exactly(const std::filesystem::path& path, std::span<const std::string_view> pieces);

// Creates the file or writes over it (a link in its place is refused) with `bytes`, without flushing
// them to disk: only for a run's own scratch files that no later run takes as state, where the flushes
// of an atomic replacement would cost more than the run itself.
Result<void> write_scratch_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of an ordinary file of at most `max_bytes` bytes, following links.
Result<std::string> read_file_following_links_bounded(const std::filesystem::path& path,
                                                      std::size_t max_bytes);

// What tells one file version from another: the same file unchanged has the same identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    std::timespec modified{};
    std::timespec changed{};

    friend bool operator==(const FileIdentity& a, const FileIdentity& b);
};

FileIdentity identity_of(const struct stat& status);

// An identity as the words every record, key and digest of one writes it in: device, inode, size, then
// the write and change times as seconds and nanoseconds.
using IdentityWords = std::array<std::uint64_t, 7>;
IdentityWords identity_words(const FileIdentity& identity);
FileIdentity identity_from_words(const IdentityWords& words);

// What a read of a path depends on: the entry itself and, for a read that follows a final link, the
// file it leads to.
struct FileVersion {
    FileIdentity own;
    std::optional<FileIdentity> target;

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// A version as the words its records write it in: its own identity's, then its target's if it has one;
// `version_from_words` answers none for a count of words no version has.
std::vector<std::uint64_t> version_words(const FileVersion& version);
std::optional<FileVersion> version_from_words(const std::vector<std::uint64_t>& words);

// The version of the entry at `path` as a read with `final_link` would see it; none when it or the file
// its final link leads to cannot be looked at.
std::optional<FileVersion> file_version(const std::filesystem::path& path, FinalLink final_link);

// Whether files of the file system type `type` (statfs f_type) carry a change time the system sets on
// every change, apart from the write time a program can put back.
bool dates_changes_independently(std::int64_t type);

// Whether `file` lies on a file system whose change times prove a version across processes (see above).
bool on_dated_file_system(const std::filesystem::path& file);

// Whether every part of `version` had settled before `read_started`.
bool settled_for_reuse(const FileVersion& version, const std::timespec& read_started);

// Adds `version` (none: a path that could not be looked at) to a digest that differs whenever it does.
void hash_version(hash::Sha256& hash, const std::optional<FileVersion>& version);

// Whether a read begun at `read_started_ns` may stand for a file, link target or folder listing whose
// last change was at `changed_ns` while its identity stays unchanged: file times come from a coarse
// clock, so an entry changed less than 2 s before could change again without any of its times moving.
// Both times are nanoseconds since 1970 on the clock change times are taken from.
bool settled_for_reuse(std::int64_t changed_ns, std::int64_t read_started_ns);
bool settled_for_reuse(const FileIdentity& identity, const std::timespec& read_started);

// Now on the coarse clock the kernel stamps file changes from: a change made after it carries a time no
// earlier than it. Every read that may be reused, and every start a change is judged against, takes it.
std::timespec file_clock_now();

// Whether every part of `version` last changed before `instant`. Times kept in whole seconds (no
// nanoseconds: a coarse file system) prove it only 2 s before, as a later change may carry an earlier time.
bool changed_before(const FileVersion& version, const std::timespec& instant);

// Identity of an open file; `path` only names it in messages.
Result<FileIdentity> file_identity(const Fd& file, const std::filesystem::path& path);

// The path the open file has now, as the kernel resolves it (links and renames included).
Result<std::filesystem::path> final_path(const Fd& file);

// Milliseconds since 1970 of the last modification, following links; 0 when the file cannot be
// examined or was modified before 1970.
uint128 file_modified_millis(const std::filesystem::path& path);

// The same time of an identity already taken (0 for one modified before 1970).
uint128 modified_millis(const FileIdentity& identity);

// The same time of an ordinary file, links followed, from one look at it; none for anything else.
std::optional<uint128> regular_file_modified_millis(const std::filesystem::path& path);

}  // namespace zarn::platform::fs
