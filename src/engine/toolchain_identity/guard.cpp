/*
 * Records metadata, folder listings and chosen content digests for paths below a root, and later
 * tells whether such a record still describes the disk. An observation opens the root once, groups
 * the paths by parent folder, reads each path's status through a handle of that folder, and then
 * hashes the files that are due a digest. What an earlier snapshot knew is taken over when an
 * entry is still the same version; a folder's listing must also have been taken well after the
 * folder's last change. The start time is therefore read before the first status. One failed path
 * makes the whole observation come back empty.
 */
#include "engine/toolchain_identity/guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/runtime/parallel_tasks.hpp"
#include "base/text/utf8.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;
using build_services::IdentityKind;
using platform::fs::FileIdentity;

namespace {

// The entry of a status read that has an identity (`file_identity_from_status`).
GuardSnapshotEntry entry_of(std::string text, const struct stat& status) {
    const FileIdentity identity = platform::fs::identity_of(status);
    GuardSnapshotEntry entry;
    entry.path = std::move(text);
    // The kind and both times are dereferenced unchecked, so callers first make sure that the same
    // status gave a file identity.
    entry.kind = *build_services::identity_kind(status);
    entry.size = identity.size;
    entry.modified_ns = *build_services::nanoseconds_since_epoch(identity.modified);
    // The whole mode is kept, type and permission bits together, so making a file executable
    // counts as another version.
    entry.attributes = static_cast<std::uint32_t>(status.st_mode);
    entry.change_marker = change_marker_from_nanoseconds(
        static_cast<std::int64_t>(*build_services::nanoseconds_since_epoch(identity.changed)));
    // Device and inode tell a replaced file from the old one even when size and modification time
    // match.
    entry.file_identity = documents::ToolchainIdentityFileIdentity{static_cast<std::uint64_t>(identity.device),
                                                                   static_cast<std::uint64_t>(identity.inode)};
    return entry;
}

// The same version of whatever path each was observed at.
bool same_observed_version(const GuardSnapshotEntry& earlier, const GuardSnapshotEntry& fresh) {
    // An absent change marker or file identity makes the answer false; without that test two
    // absent values would compare equal and pass as proof. Members and digest are left out because
    // they are what a match allows to be reused.
    return earlier.kind == fresh.kind && earlier.size == fresh.size &&
           earlier.modified_ns == fresh.modified_ns && earlier.attributes == fresh.attributes &&
           earlier.change_marker && earlier.file_identity && earlier.change_marker == fresh.change_marker &&
           earlier.file_identity == fresh.file_identity;
}

// For entries that both carry a path. `guard_still_holds` builds its fresh entry without one and
// calls `same_observed_version` directly.
bool same_version(const GuardSnapshotEntry& earlier, const GuardSnapshotEntry& fresh) {
    return earlier.path == fresh.path && same_observed_version(earlier, fresh);
}

bool reusable(const GuardSnapshotEntry* earlier, const GuardSnapshotEntry& fresh) {
    return earlier != nullptr && earlier->kind == IdentityKind::file && same_version(*earlier, fresh);
}

// An unchanged folder keeps its earlier members when that listing was taken after its last change had
// settled: adding, removing or renaming a member gives the folder a new change time.
bool listing_stands(std::int64_t listed_at_ns, std::int64_t changed_at_ns) {
    // A change made right after a listing can carry the same coarse timestamp as the change before
    // it, so a listing taken too close proves nothing. With the 2 s settle time, a change at t
    // lets a listing begun at t + 2,000,000,001 ns stand, but not one begun at t + 2,000,000,000
    // ns. A listing time of 0 means unknown and is refused.
    return listed_at_ns > 0 && platform::fs::settled_for_reuse(changed_at_ns, listed_at_ns);
}

bool members_reusable(const GuardSnapshotEntry* earlier, std::int64_t listed_at_ns,
                      const GuardSnapshotEntry& fresh, std::int64_t changed_at_ns) {
    // The change time is the fresh one in full nanoseconds, as the entries hold it in 100 ns
    // ticks; `same_version` then ties it to the earlier entry.
    return earlier != nullptr && earlier->kind == IdentityKind::directory &&
           listing_stands(listed_at_ns, changed_at_ns) && same_version(*earlier, fresh);
}

std::int64_t changed_ns_of(const FileIdentity& identity) {
    return static_cast<std::int64_t>(*build_services::nanoseconds_since_epoch(identity.changed));
}

// Wall clock rather than a steady clock, because the result is compared with change times of
// files.
std::int64_t wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               platform::fs::disk::wall_now().time_since_epoch())
        .count();
}

}  // namespace

documents::ToolchainIdentityChangeMarker change_marker_from_nanoseconds(std::int64_t nanoseconds) {
    constexpr std::int64_t k_epoch_offset_seconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
    constexpr std::int64_t k_intervals_per_second = 10'000'000;
    constexpr std::int64_t k_nanos_per_second = 1'000'000'000;
    // Whole seconds are shifted before scaling to ticks: the 1601 offset written in nanoseconds
    // would be about 1.16e19, too large for a signed 64-bit value. For 1,000,000,250 ns this gives
    // 11,644,473,601 s, and the remaining 250 ns add 2 ticks.
    const std::int64_t seconds = nanoseconds / k_nanos_per_second + k_epoch_offset_seconds;
    return {seconds * k_intervals_per_second + (nanoseconds % k_nanos_per_second) / 100, 0};
}

namespace {

// The members of an open folder, as its listing tells their kinds; none when a member is a link, its
// name is not UTF-8 or the folder cannot be listed.
std::optional<std::vector<DirectoryMember>> members_of(const platform::fs::Fd& folder) {
    auto listed = platform::fs::list_folder_entries(folder, {});
    if (!listed) {
        return std::nullopt;
    }
    std::vector<DirectoryMember> members;
    for (const platform::fs::FolderEntry& entry : *listed) {
        std::string name = entry.path.native();
        // One such member voids the whole listing instead of being left out, so a caller is not
        // handed a list with a silent gap.
        if (entry.kind == platform::fs::disk::Kind::link || !text::is_valid_utf8(name)) {
            return std::nullopt;
        }
        // Whatever is neither a link nor a folder is recorded as a file.
        members.push_back({std::move(name), entry.kind == platform::fs::disk::Kind::folder
                                                ? documents::k_directory_member_directory
                                                : documents::k_directory_member_file});
    }
    // A folder is read in no particular order, and entries compare their members position by
    // position, so unsorted lists of the same folder could differ.
    std::sort(members.begin(), members.end(), [](const DirectoryMember& a, const DirectoryMember& b) {
        return std::tie(a.name, a.kind) < std::tie(b.name, b.kind);
    });
    return members;
}

}  // namespace

std::optional<std::vector<DirectoryMember>> list_directory_members(const fs::path& folder) {
    // O_DIRECTORY makes the open fail for a plain file. A link given as `folder` is followed here,
    // unlike in `observe_in_folder`.
    const platform::fs::Fd opened(
        platform::fs::disk::open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return opened.valid() ? members_of(opened) : std::nullopt;
}

namespace {

// The open handle still identifies the same version of what was observed as `first`.
bool unchanged(int handle, const FileIdentity& first) {
    struct stat status {};
    // A failed read gives false, and so does a status without an identity, since an empty optional
    // does not equal `first`.
    return platform::fs::disk::look(handle, status) == 0 && build_services::file_identity_from_status(status) == first;
}

// Carries one path through both passes: the status pass fills the entry and may set `digest_due`,
// and the hashing pass then adds the digest to the same entry.
struct FolderObservation {
    GuardSnapshotEntry entry;
    std::optional<FileIdentity> digest_due;  // the version whose content still has to be read
};

// Observes `name` inside an open folder with one status read that never follows a link; a folder is
// listed through a handle checked against that read afterwards.
std::optional<FolderObservation> observe_in_folder(int folder, const char* name, std::string text,
                                                   const GuardSnapshotEntry* earlier,
                                                   std::int64_t listed_at_ns, bool digest_wanted) {
    struct stat status {};
    // A missing path and an unreadable status both end as an empty identity and fail the
    // observation.
    const auto identity = platform::fs::disk::look(folder, name, status, AT_SYMLINK_NOFOLLOW) == 0
                              ? build_services::file_identity_from_status(status)
                              : std::nullopt;
    if (!identity) {
        return std::nullopt;
    }
    FolderObservation observed{entry_of(std::move(text), status), std::nullopt};
    // Tried first because it spares opening and listing the folder. A null `earlier` is refused
    // inside the helper.
    if (members_reusable(earlier, listed_at_ns, observed.entry, changed_ns_of(*identity))) {
        observed.entry.members = earlier->members;
    } else if (observed.entry.kind == IdentityKind::directory) {
        // The name may have been swapped for a link since the status read; O_NOFOLLOW makes the
        // open fail then.
        const platform::fs::Fd opened(
            platform::fs::disk::open(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        auto members = opened.valid() ? members_of(opened) : std::nullopt;
        // The handle is compared after the listing, not before, so that a member added while the
        // listing ran shows up as a new change time. The comparison also catches another folder
        // put under the same name.
        if (!members || !unchanged(opened.get(), *identity)) {
            return std::nullopt;
        }
        observed.entry.members = std::move(*members);
    } else if (reusable(earlier, observed.entry)) {
        // No folder gets as far as this branch or the next, so a folder named among the wanted
        // paths simply has no digest.
        observed.entry.content_digest = earlier->content_digest;
    } else if (digest_wanted && identity->size <= build_services::k_max_identity_content_bytes) {
        // A file above the limit is still observed, just without a digest: 67,108,864 bytes are
        // hashed, 67,108,865 are not. The identity is kept so that the later read can prove it has
        // the same version.
        observed.digest_due = *identity;
    }
    return observed;
}

// The digest of the observed version of `text`; none when the file is another version by now.
std::optional<build_services::HashedContent> digest_below(const platform::fs::Fd& root,
                                                          const std::string& text,
                                                          const FileIdentity& observed) {
    // O_NONBLOCK keeps the open from hanging should a pipe have taken the file's place.
    const platform::fs::Fd reading =
        platform::fs::open_beneath(root, text, O_RDONLY | O_NONBLOCK, platform::fs::LinksInside::followed);
    // The path is resolved anew here, so the handle must match the earlier status read before its
    // bytes may count as that version's content.
    if (!reading.valid() || !unchanged(reading.get(), observed)) {
        return std::nullopt;
    }
    return build_services::hash_file_with_identity(reading, observed);
}

// Root-relative "a/b/c" → "a/b"; "c" → "".
std::string_view folder_of(std::string_view text) {
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
}

// A handle of a folder below the open root; links inside the root resolve as they always would,
// links out of it do not. Only the observed names themselves are never followed.
platform::fs::Fd open_folder_below(const platform::fs::Fd& root, std::string_view folder) {
    // The added "/." turns the folder into an inner part of the path, where a link is resolved, so
    // "a/b" opens as "a/b/." and the root itself as ".".
    const std::string through = folder.empty() ? std::string(".") : std::string(folder) + "/.";
    return platform::fs::open_beneath(root, through, O_PATH | O_DIRECTORY, platform::fs::LinksInside::followed);
}

platform::fs::Fd open_root(const std::string& canonical_root) {
    // The handle is just a starting point for lookups, which is all that O_PATH grants. A failed
    // open yields an invalid handle for the caller to test.
    return platform::fs::Fd(::open(canonical_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The paths of one folder, observed through one handle of it.
struct FolderWork {
    // A view into the path list's own strings, which have to outlive the work.
    std::string_view folder;
    std::vector<std::size_t> items;  // indexes into the path list
};

// The paths "tools", "tools/a" and "tools/b" give the folder "" with item 0 and the folder "tools"
// with items 1 and 2. Items keep their path order, folders come in no fixed order. `text_of` must
// return a reference to a lasting string, because a temporary would leave the keys dangling.
template <typename Paths>
std::vector<FolderWork> group_by_folder(std::size_t count, const Paths& text_of) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> groups;
    for (std::size_t index = 0; index < count; ++index) {
        groups[folder_of(text_of(index))].push_back(index);
    }
    std::vector<FolderWork> work;
    work.reserve(groups.size());
    for (auto& [folder, items] : groups) {
        work.push_back({folder, std::move(items)});
    }
    return work;
}

// Calls `visit(folder, index, name)` for each of `count` root-relative paths (`text_of(index)`) below the
// open root, with `name` the path's last part: each folder's paths through one handle of it, folders side
// by side. False once a folder cannot be opened or a visit fails.
template <typename Paths, typename Visit>
bool visit_by_folder(const platform::fs::Fd& root, std::size_t count, const Paths& text_of,
                     const Visit& visit) {
    const std::vector<FolderWork> work = group_by_folder(count, text_of);
    return runtime::run_in_parallel(work.size(), [&](std::size_t work_index) {
        const FolderWork& folder_work = work[work_index];
        const platform::fs::Fd folder = open_folder_below(root, folder_work.folder);
        // An invalid handle stops before any visit, and the first failed visit ends the work on
        // this folder. Visits for different folders may run at the same time, so `visit` may write
        // only to what belongs to its index.
        return folder.valid() && std::ranges::all_of(folder_work.items, [&](std::size_t index) {
                   const std::string& text = text_of(index);
                   // With "tools/small" the slash is at 5 and the name starts at 6. Without a
                   // slash `rfind` gives npos, and npos + 1 wraps to 0, so the whole text is the
                   // name.
                   return visit(folder.get(), index, text.c_str() + (text.rfind('/') + 1));
               });
    });
}

// The earlier entry of every path: by position when the earlier snapshot lists the same paths (a
// re-observation), else by lookup.
std::vector<const GuardSnapshotEntry*> earlier_entries(const std::vector<std::string>& texts,
                                                       const ToolchainGuardSnapshot* earlier) {
    // The pointers lead into the earlier snapshot, which has to stay alive and unmodified while
    // they are in use; null marks a path it does not know.
    std::vector<const GuardSnapshotEntry*> found(texts.size(), nullptr);
    if (earlier == nullptr) {
        return found;
    }
    // The sizes are compared first because this form of `std::equal` would otherwise read past the
    // end of a shorter entry list.
    const bool same_order = earlier->entries.size() == texts.size() &&
                            std::equal(texts.begin(), texts.end(), earlier->entries.begin(),
                                       [](const std::string& text, const GuardSnapshotEntry& entry) {
                                           return text == entry.path;
                                       });
    if (same_order) {
        for (std::size_t index = 0; index < texts.size(); ++index) {
            found[index] = &earlier->entries[index];
        }
        return found;
    }
    std::unordered_map<std::string_view, const GuardSnapshotEntry*> index_of;
    for (const GuardSnapshotEntry& entry : earlier->entries) {
        // `emplace` keeps the first entry should a path occur twice.
        index_of.emplace(entry.path, &entry);
    }
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (const auto hit = index_of.find(texts[index]); hit != index_of.end()) {
            found[index] = hit->second;
        }
    }
    return found;
}

// For each of the sorted `texts`, whether `wanted` holds it: one walk through both.
std::vector<bool> wanted_flags(const std::vector<std::string>& texts, const std::set<std::string>& wanted) {
    std::vector<bool> found(texts.size(), false);
    auto next = wanted.begin();
    for (std::size_t index = 0; index < texts.size() && next != wanted.end(); ++index) {
        // Both sides must be in the same ascending order. For the texts "a", "c" and the wanted
        // "b", "c", the walk stops at "b" for "a" and finds no match, then skips "b" and matches
        // "c". Unsorted texts could be passed over without notice.
        while (next != wanted.end() && *next < texts[index]) {
            ++next;
        }
        found[index] = next != wanted.end() && *next == texts[index];
    }
    return found;
}

}  // namespace

std::optional<ToolchainGuardSnapshot> observe_toolchain_guard_texts(
    const fs::path& root, const std::vector<std::string>& texts, std::set<std::string> path_set,
    const ToolchainGuardSnapshot* earlier, const std::set<std::string>& content_set) {
    const auto canonical_root = build_services::canonicalize_real_directory(root);
    if (!canonical_root) {
        return std::nullopt;
    }
    ToolchainGuardSnapshot guard{{}, std::move(path_set), 0};
    // No paths is a success with an empty snapshot whose time stays 0, provided the root is real.
    // `guard_still_holds` does not accept such a snapshot.
    if (texts.empty()) {
        return guard;
    }
    const platform::fs::Fd root_handle = open_root(*canonical_root);
    if (!root_handle.valid()) {
        return std::nullopt;
    }
    const std::vector<const GuardSnapshotEntry*> earlier_of = earlier_entries(texts, earlier);
    const std::vector<bool> digest_wanted = wanted_flags(texts, content_set);
    const std::int64_t listed_at_ns = earlier != nullptr ? earlier->observed_at_ns : 0;
    // Taken before the first status read, so a change during the observation is not mistaken for
    // one that settled before it. Members taken over from `earlier` come under this later time
    // too, which holds because their folder has just been seen unchanged.
    guard.observed_at_ns = wall_clock_ns();
    // One slot per path, created up front: threads fill different slots without a lock, and the
    // result keeps path order however the folders finish.
    std::vector<std::optional<FolderObservation>> observed(texts.size());
    const bool all_observed = visit_by_folder(
        root_handle, texts.size(), [&](std::size_t index) -> const std::string& { return texts[index]; },
        [&](int folder, std::size_t index, const char* name) {
            observed[index] = observe_in_folder(folder, name, texts[index], earlier_of[index], listed_at_ns,
                                                digest_wanted[index]);
            return observed[index].has_value();
        });
    if (!all_observed) {
        return std::nullopt;
    }
    // Hashing waits for the status pass, so a path that fails there costs no content read, and the
    // work is then spread by file instead of by folder.
    std::vector<std::size_t> due;
    for (std::size_t index = 0; index < observed.size(); ++index) {
        if (observed[index]->digest_due) {
            due.push_back(index);
        }
    }
    std::atomic<std::uint64_t> bytes{0};
    const bool hashed = runtime::run_in_parallel(due.size(), [&](std::size_t due_index) {
        // Each index occurs once in `due`, so no two tasks touch the same entry; the byte count is
        // shared and therefore atomic.
        FolderObservation& file = *observed[due[due_index]];
        const auto content = digest_below(root_handle, file.entry.path, *file.digest_due);
        if (!content) {
            return false;
        }
        file.entry.content_digest = content->sha256;
        bytes.fetch_add(content->bytes);
        return true;
    });
    if (!hashed) {
        return std::nullopt;
    }
    // Counts the bytes read in this call. Reused digests add nothing, so observing unchanged files
    // again gives 0.
    guard.content_bytes = bytes.load();
    guard.entries.reserve(observed.size());
    for (auto& item : observed) {
        guard.entries.push_back(std::move(item->entry));
    }
    return guard;
}

std::optional<ToolchainGuardSnapshot> observe_toolchain_guard_paths(const fs::path& root,
                                                                    GuardPathMap path_map,
                                                                    std::set<std::string> path_set,
                                                                    const ToolchainGuardSnapshot* earlier,
                                                                    std::set<std::string> content_set) {
    // The map's keys arrive sorted and unique, which the walk in `wanted_flags` depends on.
    std::vector<std::string> texts;
    texts.reserve(path_map.size());
    for (auto& [text, path] : path_map) {
        texts.push_back(text);
    }
    return observe_toolchain_guard_texts(root, texts, std::move(path_set), earlier, content_set);
}

bool guard_still_holds(const fs::path& root, const ToolchainGuardSnapshot& guard) {
    const auto canonical_root = build_services::canonicalize_real_directory(root);
    // An empty guard says nothing about the disk and so does not count as holding.
    if (guard.entries.empty() || !canonical_root) {
        return false;
    }
    const platform::fs::Fd root_handle = open_root(*canonical_root);
    if (!root_handle.valid()) {
        return false;
    }
    return visit_by_folder(
        root_handle, guard.entries.size(),
        [&](std::size_t index) -> const std::string& { return guard.entries[index].path; },
        [&](int folder, std::size_t index, const char* name) {
            const GuardSnapshotEntry& kept = guard.entries[index];
            struct stat status {};
            const auto identity = platform::fs::disk::look(folder, name, status, AT_SYMLINK_NOFOLLOW) == 0
                                      ? build_services::file_identity_from_status(status)
                                      : std::nullopt;
            // The identity is tested first because both helpers dereference values taken from it.
            // For a file the version is enough; a folder must also have settled before the guard's
            // own start time, so an untouched folder can still give false when it was listed too
            // early.
            return identity && same_observed_version(kept, entry_of({}, status)) &&
                   (kept.kind != IdentityKind::directory ||
                    listing_stands(guard.observed_at_ns, changed_ns_of(*identity)));
        });
}

std::optional<ToolchainGuardSnapshot> reobserve_guard_snapshot(const fs::path& root,
                                                               const ToolchainGuardSnapshot& earlier) {
    if (earlier.entries.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(earlier.entries.size());
    std::set<std::string> content_set;
    for (const GuardSnapshotEntry& entry : earlier.entries) {
        // Requiring each path to be greater than the last refuses duplicates as well as wrong
        // order. The merge walk and `std::includes` below both need that order.
        if (!is_root_relative_path_text(entry.path) || (!texts.empty() && texts.back() >= entry.path)) {
            return std::nullopt;
        }
        texts.push_back(entry.path);
        if (entry.content_digest) {
            // Observation gives digests to files alone, so one on a folder marks the snapshot as
            // inconsistent.
            if (entry.kind != IdentityKind::file) {
                return std::nullopt;
            }
            content_set.insert(entry.path);
        }
    }
    // Each text in `paths` must have an entry, while entries beyond `paths` are allowed: entries
    // "a" and "a/file" with the paths "a" and "b" are refused.
    if (!std::includes(texts.begin(), texts.end(), earlier.paths.begin(), earlier.paths.end())) {
        return std::nullopt;
    }
    // The texts come straight from `earlier`, so `earlier_entries` matches them by position
    // without building a lookup table.
    return observe_toolchain_guard_texts(root, texts, earlier.paths, &earlier, content_set);
}

}  // namespace zarn::engine::toolchain_identity
