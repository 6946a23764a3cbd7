/*
 * Turns files and folder trees into a byte stream with a fixed form and hashes it, reusing an
 * earlier hash while nothing it covers has changed. For a whole tree, stamp_complete_tree first
 * asks the memo; on a miss collect_tree_inputs lists the tree and strong_content_stamp hashes the
 * list and offers the result to the memo. Paths below the root are written relative to it, so
 * equal trees in different places can give equal stamps. A missing folder or unreadable file
 * becomes a word in the stream and does not stop the work.
 */
#include "engine/toolchain_identity/content_stamps.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "base/path_text/path_order.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/toolchain_identity/guard.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

namespace {

using std::string_view_literals::operator""sv;

// The memo's space for the stamps of covered paths.
constexpr std::string_view k_memo_space = "tool-stamp:";

void append_text(hash::Sha256& hash, std::string_view text) {
    hash.update(text);
}
void append_nul(hash::Sha256& hash) {
    // The sv suffix carries the length 1. A plain "\0" turned into a string_view would be measured
    // up to its first zero byte and come out empty.
    hash.update("\0"sv);
}

// The entry's path without the root's components, or the whole path; "/" separated.
std::string relative_text(const fs::path& root, const fs::path& path) {
    // With root /p, /p/cores/a.h becomes "cores/a.h" and /p itself becomes empty text. A link's
    // target outside the root keeps its whole path, which ties the stamp to that location.
    const auto rest = path_text::path_below(path, root);
    return path_text::to_forward_slash_path(rest ? *rest : path);
}

// The version of every listed path, links followed as the stamp reads them.
std::vector<platform::fs::MemoInput> versions_of(const std::vector<fs::path>& files,
                                                 const std::vector<fs::path>& directories) {
    std::vector<platform::fs::MemoInput> covered;
    covered.reserve(files.size() + directories.size());
    // Folders are covered as well as files because an added or removed entry changes its folder,
    // while the files already listed may all stay as they were.
    for (const std::vector<fs::path>* list : {&files, &directories}) {
        for (const fs::path& path : *list) {
            covered.push_back({path.native(), platform::fs::FinalLink::follow,
                               platform::fs::file_version(path, platform::fs::FinalLink::follow)});
        }
    }
    return covered;
}

bool is_left_out(const platform::fs::EntryIdentity& entry, std::span<const std::string_view> leave_out) {
    // Level 1 is an entry directly in the root. With "tools" left out, root/Tools is skipped but
    // root/x/tools stays. Only the entry's name is lowered here, so a name given in upper case
    // would never match.
    if (entry.level != 1 || leave_out.empty()) {
        return false;
    }
    const std::string name = text::to_ascii_lowercase(fs::path(entry.path).filename().string());
    return std::ranges::find(leave_out, name) != leave_out.end();
}

}  // namespace

void stamp_platform_configuration_file(hash::Sha256& hash, const fs::path& root, const fs::path& file) {
    append_text(hash, "file");
    append_nul(hash);
    append_text(hash, relative_text(root, file));
    append_nul(hash);
    // A FIFO, socket or device is unreadable at once: the read never waits on what lies at the path.
    if (const auto content =
            platform::fs::read_file_following_links_bounded(file, std::numeric_limits<std::size_t>::max())) {
        append_text(hash, "readable");
        append_nul(hash);
        // The length stands before the content, so bytes in a file that look like the next record
        // cannot be taken for one. Its byte order is fixed, which keeps the stamp equal across
        // machines.
        hash.update_u64_le(content->size());
        hash.update(*content);
    } else {
        // A missing file, a folder and a device all get this same record, so the stamp does not
        // tell them apart.
        append_text(hash, "unreadable");
        append_nul(hash);
    }
    append_text(hash, "\n");
}

std::string strong_content_stamp(const std::string& memo_key, const fs::path& root, std::string_view label,
                                 std::vector<fs::path> files, std::vector<fs::path> directories) {
    // The order of a directory listing must not reach the hash. Removing duplicates matters too:
    // two links to one target list it twice, yet it gets one record.
    path_text::sort_unique_by_forward_slash_text(files);
    path_text::sort_unique_by_forward_slash_text(directories);
    // The clock and the versions are taken before any content is read. Taken afterwards, a write
    // during the read would file the new version with a stamp of the old bytes.
    const std::timespec read_started = platform::fs::file_clock_now();
    std::vector<platform::fs::MemoInput> covered = versions_of(files, directories);
    hash::Sha256 hash;
    append_text(hash, "strong-content-memo-v1");
    append_nul(hash);
    append_text(hash, label);
    append_nul(hash);
    // A folder enters by its path alone, so an empty folder still changes the stamp when it
    // appears, goes or is renamed.
    for (const fs::path& directory : directories) {
        append_text(hash, "directory");
        append_nul(hash);
        append_text(hash, relative_text(root, directory));
        append_text(hash, "\n");
    }
    for (const fs::path& file : files) {
        stamp_platform_configuration_file(hash, root, file);
    }
    std::string stamp = hash.finish_hex();

    // The memo keeps it only when nothing moved while it was read and everything had settled before:
    // a later look at the same versions then needs no read.
    platform::fs::file_memo().keep(std::string(k_memo_space) + memo_key, std::move(covered), read_started,
                                   stamp);
    return stamp;
}

std::optional<std::string> lookup_strong_content_memo(const std::string& memo_key) {
    const auto kept = platform::fs::file_memo().find<std::string>(std::string(k_memo_space) + memo_key);
    return kept ? std::optional<std::string>(*kept) : std::nullopt;
}

std::string stamp_complete_tree(const fs::path& folder, std::string_view label) {
    std::string bytes(label);
    bytes.push_back('\0');
    // This answer is not memoised, so a folder that appears later is seen at the next call.
    if (!platform::fs::disk::is_folder(folder)) {
        return bytes + "missing\n";
    }
    // The label is part of the key because it is hashed into the stamp: one folder under two
    // labels has two different stamps.
    const std::string memo_key =
        "complete-tree:" + path_text::to_forward_slash_path(folder) + ":" + std::string(label);
    if (auto stamp = lookup_strong_content_memo(memo_key)) {
        return bytes + *stamp;
    }
    std::vector<fs::path> files;
    std::vector<fs::path> directories;
    collect_tree_inputs(folder, files, directories);
    return bytes + strong_content_stamp(memo_key, folder, label, std::move(files), std::move(directories));
}

bool collect_tree_inputs(const fs::path& root, std::vector<fs::path>& files,
                         std::vector<fs::path>& directories, std::span<const std::string_view> leave_out) {
    using platform::fs::WalkKind;
    using platform::fs::WalkStep;
    directories.push_back(root);
    // Links are followed so that a root reached through one is entered; the visitor enters no link below it.
    const std::vector<platform::fs::EntryIdentity> entries = platform::fs::walk_tree(
        root, {.links = platform::fs::WalkLinks::follow}, [&](const platform::fs::EntryIdentity& entry) {
            if (is_left_out(entry, leave_out)) {
                return WalkStep::stay_out;
            }
            // Has to come before the folder test: the walk follows links, so a link to a folder
            // could otherwise be entered and lead out of the tree or round in a circle. Listing
            // the target lets an edit to the linked file end the reuse.
            if (entry.link) {
                if (auto target = canonical_path(entry.path)) {
                    files.push_back(std::move(*target));
                }
                return WalkStep::stay_out;
            }
            if (entry.kind == WalkKind::folder) {
                directories.emplace_back(entry.path);
                return WalkStep::enter;
            }
            // Pipes, sockets and devices are listed as files too and are stamped unreadable. An
            // entry that is gone by the time it is looked at is not listed.
            if (entry.kind != WalkKind::missing) {
                files.emplace_back(entry.path);
            }
            return WalkStep::stay_out;
        });
    // Relies on the walk returning the root as its first entry.
    return entries.front().kind == WalkKind::folder && !entries.front().unlisted;
}

}  // namespace zarn::engine::toolchain_identity
