#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::app::projects::last_working_version {

// One digest over a folder tree: for each file in byte order of its slash-separated path below the
// root, the path's length and bytes, the size and the content. Folders count for nothing.
struct DirectoryTreeDigest {
    std::string content_sha256;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;  // saturating
};

// Files and bytes copied so far by one caller; the copy's limits apply to them.
struct RunningTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

inline constexpr std::uint64_t k_snapshot_file_limit = 20000;
inline constexpr std::uint64_t k_snapshot_byte_limit = 128ull << 20;

// The size of `path`, which must be a non-empty ordinary file (a final link is not followed);
// otherwise "<label> 不可用 <path>：<error>" or "<label> 不是非空普通文件：<path>".
Result<std::uint64_t> require_nonempty_regular_file(const std::filesystem::path& path,
                                                    std::string_view label);

// SHA-256 of one file's content, 64 lower-case hex digits.
Result<std::string> hash_version_file(const std::filesystem::path& path);

// The digest of the tree below `root` (a link as the root itself is followed). A link anywhere below
// it or an empty file is refused.
Result<DirectoryTreeDigest> hash_directory_tree(const std::filesystem::path& root);

// Copies the tree below `source` into `destination` (created as needed), refusing links and files
// that resolve outside `source`, and stopping once `totals` pass 20000 files or 128 MiB. Returns the
// files and bytes this call copied; a tree without files is refused. What was copied before a
// failure stays.
Result<RunningTotals> copy_dependency_snapshot(const std::filesystem::path& source,
                                               const std::filesystem::path& destination,
                                               RunningTotals& totals);

}  // namespace zarn::app::projects::last_working_version
