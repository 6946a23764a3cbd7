/*
 * Walks a package folder for two purposes: computing its content identity and enforcing size
 * limits. Both go through one local walk that hands ordinary files to a visitor and stops at the
 * first link, unreadable entry or visitor error. The identity first collects and sorts the files,
 * then hashes them; the limit check keeps running totals inside its visitor. They differ in their
 * message texts and in that the identity leaves some bookkeeping files out, while the limits count
 * every file.
 */
#include "app/quality/content/package_content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::quality {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// The leading texts of the walk's refusals; the two walks word them differently.
struct WalkMessages {
    std::string_view walk_failed;
    std::string_view attributes_failed;
    std::string_view link_found;
};

constexpr WalkMessages k_identity_messages{
    .walk_failed = "Failed to inspect package contents: ",
    .attributes_failed = "Failed to inspect package path ",
    .link_found = "Package contains a symbolic link or junction: ",
};

constexpr WalkMessages k_limit_messages{
    .walk_failed = "Cannot inspect local package: ",
    .attributes_failed = "Cannot inspect local package path ",
    .link_found = "Local package contains a symbolic link or junction: ",
};

using FileVisitor = std::function<Result<void>(const stdfs::path&, std::uint64_t size)>;

// Why `path` could not be looked at (the walk records that it could not; a second look tells why).
std::string attributes_failure(const stdfs::path& path) {
    // If the second look succeeds, the entry has changed since the walk and errno says nothing
    // useful, so ENOENT stands in as the reason.
    struct stat status {};
    return platform::fs::SystemError{disk::look(path.c_str(), status) != 0 ? errno : ENOENT}.text();
}


// Visits every ordinary file below `path` (depth first in name order, `path` included) with its size,
// without following links; any link ends the walk. Other kinds of entries (devices, pipes) are passed
// over like folders, never opened.
Result<void> walk_tree(const stdfs::path& path, const WalkMessages& messages, const FileVisitor& visit) {
    for (const platform::fs::EntryIdentity& entry :
         platform::fs::walk_tree(path, {.links = platform::fs::WalkLinks::record})) {
        // Must come first: the size taken below is read through version, which is empty when the
        // entry could not be looked at.
        if (!entry.version) {
            return fail("{}{}: {}", messages.attributes_failed, entry.path, attributes_failure(entry.path));
        }
        if (entry.link) {
            return fail("{}{}", messages.link_found, entry.path);
        }
        if (entry.kind == platform::fs::WalkKind::file) {
            ZARN_TRY(visit(entry.path, entry.version->own.size));
        } else if (entry.unlisted) {
            // A folder that could not be listed is an error. Passing over it would leave its files
            // out of the digest or the totals without notice.
            return fail("{}{}: {}", messages.walk_failed, entry.path, entry.listing_error().text());
        }
    }
    return {};
}

// Compares the bare file name, case-sensitively, so a match counts at any depth.
// ".zarn-lock-123.tmp" is left out, while "zarn.lock.bak" is content. Changing this list changes
// the identity of packages that hold such files.
bool is_left_out_of_identity(std::string_view name) {
    return name == ".zarn-quality-report.json" || name == ".zarn-user-installed.json" ||
           name == "zarn.lock" || (name.starts_with(".zarn-lock-") && name.ends_with(".tmp"));
}

// Gives the text that is hashed, sorted and shown in messages. Any change to this conversion
// alters the identity of packages whose names it affects.
std::string relative_path_text(const stdfs::path& relative) {
    std::string text = text::to_valid_utf8(relative.generic_string());
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

Result<std::string> compute_package_content_sha256(const stdfs::path& root) {
    std::vector<std::pair<std::string, stdfs::path>> files;
    ZARN_TRY(
        walk_tree(root, k_identity_messages, [&](const stdfs::path& file, std::uint64_t) -> Result<void> {
            const stdfs::path relative = file.lexically_relative(root);
            // Also catches a root that is itself a plain file: its path relative to itself is ".",
            // which leaves no name to hash.
            if (relative.empty() || relative == "." || *relative.begin() == "..") {
                return fail("Package path escapes the package root: {}", file.string());
            }
            if (!is_left_out_of_identity(file.filename().native())) {
                files.emplace_back(relative_path_text(relative), file);
            }
            return {};
        }));
    // The walk goes folder by folder, which is not the byte order of full paths: '-' sorts before
    // '/', so "a-b" belongs before "a/x". Sorting the collected texts makes the digest independent
    // of the walk's order.
    std::sort(files.begin(), files.end());

    hash::Sha256 digest;
    for (const auto& [relative, file] : files) {
        digest.update(relative);
        // The explicit length is required; a string_view made from "\0" alone would be empty and
        // drop the separator.
        digest.update(std::string_view("\0", 1));
        // O_NOFOLLOW keeps the no-links rule for the file itself if it was replaced by a link
        // after the walk.
        const platform::fs::Fd opened(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.valid()) {
            return fail("Failed to hash {}: {}", relative, platform::fs::SystemError{errno}.text());
        }
        if (auto fed = platform::fs::feed_open_file(digest, opened); !fed) {
            return fail("Failed to hash {}: {}", relative, fed.error().system.text());
        }
        digest.update("\xFF");
    }
    return digest.finish_hex();
}

Result<void> check_local_package_limits(const stdfs::path& root, const LocalPackageLimits& limits) {
    // A link to a folder gets past this test and is then refused by the walk, which visits the
    // root too.
    if (!disk::is_folder(root)) {
        return fail("Package source is not a directory: {}", root.string());
    }
    std::uint64_t files = 0;
    std::uint64_t total = 0;
    return walk_tree(
        root, k_limit_messages, [&](const stdfs::path& file, std::uint64_t size) -> Result<void> {
            // A name a build tool would read as arguments is refused before anything compiles it.
            if (const std::string relative = relative_path_text(file.lexically_relative(root));
                !path_text::is_tool_safe_path(relative)) {
                return fail("Local package contains unsafe path: {}", relative);
            }
            // Counts before comparing, so exactly max_files files pass and the message gives the
            // first count beyond the limit. The walk ends there, so it is not the package's full
            // count.
            if (++files > limits.max_files) {
                return fail("Local package has too many files: {} > {}", files, limits.max_files);
            }
            if (size > limits.max_file_bytes) {
                return fail("Local package file is too large: {} ({} bytes)", file.string(), size);
            }
            // Adds without wrapping around. With total 3 below the maximum and size 5, the sum
            // would wrap to 1 and slip under the limit; instead total stays at the maximum.
            total = size > std::numeric_limits<std::uint64_t>::max() - total
                        ? std::numeric_limits<std::uint64_t>::max()
                        : total + size;
            if (total > limits.max_total_bytes) {
                return fail("Local package exceeds the total size limit of {} bytes", limits.max_total_bytes);
            }
            return {};
        });
}

}  // namespace zarn::app::quality
