/*
 * Hashes and copies folder trees so that a library snapshot can later be compared with its record.
 * Both operations share walk_tree, which hands over links as entries instead of following them,
 * and both refuse the first link they meet. Hashing gathers all files and sorts them before
 * reading any content, so the digest does not depend on the order of the walk. Copying works entry
 * by entry and checks the limits before each file is written.
 */
#include "app/projects/last_working_version/dependency_tree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "app/projects/state_stores/project_storage.hpp"
#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/ordinary_file.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::projects::last_working_version {
namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using state_stores::saturating_add;

namespace {

constexpr std::string_view k_tree_file_label = "依赖快照文件";

// The file's content fed into `digest`; an open or read failure gives the system's text.
Result<void> feed_file(hash::Sha256& digest, const fs::path& path) {
    // A link as the last part of the path is refused, so the digest is of the named file itself
    // and not of a link's destination.
    auto file = platform::fs::open_ordinary_file(path, platform::fs::FinalLink::refuse);
    if (!file) {
        return fail(platform::fs::open_error_text(file.error()));
    }
    if (auto fed = platform::fs::feed_open_file(digest, *file); !fed) {
        return fail(fed.error().system.text());
    }
    return {};
}

// A walk in name order that never follows links; `visit` sees every entry below `root` and may stop the
// walk. A folder that cannot be listed stops it with `walk_failure` and the system's text.
template <class Visit>
Result<void> walk_tree(const fs::path& root, std::string_view walk_failure, Visit&& visit) {
    const std::vector<platform::fs::EntryIdentity> walked =
        platform::fs::walk_tree(root, {.links = platform::fs::WalkLinks::record});
    for (const platform::fs::EntryIdentity& entry : walked) {
        // Level 0 is the root itself, which the visitors must not see: its path below the root
        // would be empty.
        if (entry.level > 0) {
            ZARN_TRY(visit(entry));
        }
        // A folder fails when it could not be listed. Anything else fails only at level 0, where
        // the root turned out not to be a folder.
        if (entry.kind == platform::fs::WalkKind::folder ? entry.unlisted : entry.level == 0) {
            // The text arrives as a parameter and needs fmt::runtime; it must contain one
            // placeholder for the system's message.
            return fail(fmt::format(fmt::runtime(walk_failure), entry.listing_error().text()));
        }
    }
    return {};
}

}  // namespace

Result<std::uint64_t> require_nonempty_regular_file(const fs::path& path, std::string_view label) {
    struct stat status {};
    if (disk::look(path.c_str(), status) != 0) {
        return fail("{} 不可用 {}：{}", label, path.string(), std::generic_category().message(errno));
    }
    if (!S_ISREG(status.st_mode) || status.st_size == 0) {
        return fail("{} 不是非空普通文件：{}", label, path.string());
    }
    return static_cast<std::uint64_t>(status.st_size);
}

Result<std::string> hash_version_file(const fs::path& path) {
    hash::Sha256 digest;
    ZARN_TRY(feed_file(digest, path));
    return digest.finish_hex();
}

Result<DirectoryTreeDigest> hash_directory_tree(const fs::path& root) {
    std::error_code error;
    // Entries are later cut to their path below this root, so the root is resolved first and the
    // walk starts from the resolved form.
    const fs::path canonical_root = fs::canonical(root, error);
    if (error) {
        return fail(error.message());
    }
    std::vector<std::pair<std::string, fs::path>> files;
    ZARN_TRY(walk_tree(canonical_root, "{}", [&](const platform::fs::EntryIdentity& entry) -> Result<void> {
        if (entry.link) {
            return fail("目录哈希拒绝符号链接：{}", entry.path);
        }
        if (entry.kind != platform::fs::WalkKind::folder) {
            const auto below = path_text::path_below(entry.path, canonical_root);
            if (!below) {
                return fail("目录哈希路径越界");
            }
            files.emplace_back(path_text::to_forward_slash_path(*below), entry.path);
        }
        return {};
    }));
    // Whole paths are compared byte by byte, which differs from sorting folder by folder: "a-b/x"
    // comes before "a/x" because '-' (0x2D) is less than '/' (0x2F). Recorded digests depend on
    // this order.
    std::ranges::sort(files, {}, &std::pair<std::string, fs::path>::first);

    hash::Sha256 digest;
    DirectoryTreeDigest result;
    for (const auto& [key, path] : files) {
        const std::uint64_t size = ZARN_TRY(require_nonempty_regular_file(path, k_tree_file_label));
        result.total_bytes = saturating_add(result.total_bytes, size);
        // The lengths mark where path and content end. Without them, file "a" with content "bc"
        // and file "ab" with content "c" would feed the same bytes. Changing the order or width of
        // these fields would make existing records stop matching.
        digest.update_u64_le(key.size());
        digest.update(key);
        digest.update_u64_le(size);
        ZARN_TRY(feed_file(digest, path));
        ++result.file_count;
    }
    result.content_sha256 = digest.finish_hex();
    return result;
}

Result<RunningTotals> copy_dependency_snapshot(const fs::path& source, const fs::path& destination,
                                               RunningTotals& totals) {
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) {
        return fail(error.message());
    }
    const fs::path canonical_source = fs::canonical(source, error);
    if (error) {
        return fail(error.message());
    }
    // `copied` counts this call alone and is returned; `totals` belongs to the caller and may
    // already hold earlier copies.
    RunningTotals copied;
    ZARN_TRY(walk_tree(
        canonical_source, "读取依赖快照失败：{}",
        [&](const platform::fs::EntryIdentity& entry) -> Result<void> {
            const fs::path path = entry.path;
            std::error_code status_error;
            if (entry.link) {
                return fail("依赖快照拒绝符号链接：{}", path.string());
            }
            const auto below = path_text::path_below(path, canonical_source);
            if (!below) {
                return fail("依赖快照路径越界");
            }
            // The relative path is joined to the destination next. A rooted path would replace the
            // destination in that join, and ".." could climb out of it.
            if (below->empty() || below->has_root_path() ||
                std::any_of(below->begin(), below->end(),
                            [](const fs::path& part) { return part == ".."; })) {
                return fail("依赖快照包含不安全路径");
            }
            const fs::path target = destination / *below;
            // Folders are created even when empty, but count neither towards the limits nor as
            // copied files.
            if (entry.kind == platform::fs::WalkKind::folder) {
                if (fs::create_directories(target, status_error); status_error) {
                    return fail(status_error.message());
                }
                return {};
            }
            // The containment check is repeated on the resolved path, since the check above saw
            // only the path as walked.
            const fs::path canonical_file = fs::canonical(path, status_error);
            if (status_error) {
                return fail("无法解析依赖文件 {}：{}", path.string(), status_error.message());
            }
            if (!path_text::path_below(canonical_file, canonical_source)) {
                return fail("依赖文件逃逸源目录：{}", path.string());
            }
            struct stat status {};
            if (disk::look(path.c_str(), status) != 0) {
                return fail(std::generic_category().message(errno));
            }
            const auto size = static_cast<std::uint64_t>(status.st_size);
            // The file is counted before it is copied, so the one that passes a limit is never
            // written: file 20000 is accepted and file 20001 stops the walk. The sums saturate, so
            // a huge size cannot wrap round to a small total.
            totals = {saturating_add(totals.files, 1), saturating_add(totals.bytes, size)};
            copied = {saturating_add(copied.files, 1), saturating_add(copied.bytes, size)};
            if (totals.files > k_snapshot_file_limit || totals.bytes > k_snapshot_byte_limit) {
                return fail("依赖快照超过安全上限（{} 个文件 / {} MiB）", k_snapshot_file_limit,
                            k_snapshot_byte_limit >> 20);
            }
            if (fs::create_directories(target.parent_path(), status_error); status_error) {
                return fail(status_error.message());
            }
            // Files already in the destination under the same name are replaced, and others there
            // stay. Empty files are copied too; it is hash_directory_tree that refuses them.
            if (fs::copy_file(canonical_file, target, fs::copy_options::overwrite_existing, status_error);
                status_error) {
                return fail("复制依赖文件 {} 失败：{}", path.string(), status_error.message());
            }
            return {};
        }));
    // A source holding nothing but folders ends here as well, after those folders have been
    // created in the destination.
    if (copied.files == 0) {
        return fail("依赖目录为空：{}", source.string());
    }
    return copied;
}

}  // namespace zarn::app::projects::last_working_version
