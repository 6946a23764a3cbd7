#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "base/hash/sha256.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::build_services {

inline constexpr std::size_t k_max_identity_workers = 16;

// Feeds the exact content of `inputs` (ascending path order) into `digest`: per file "file" 0x00,
// the path relative to `root` with "/" separators, 0x00, the length as 8 bytes little-endian, the
// content, 0x0A. Files are opened on up to 16 worker threads and read in order on the calling thread.
// A file outside the root, a link, a folder or a file that changes while it is read ends the run:
// the marker "unreadable-or-moving-content\n" is added and the result is false. A root that is no
// real folder adds "unsafe-content-boundary\n" instead.
bool content_identity(hash::Sha256& digest, const std::filesystem::path& root,
                      const std::set<std::filesystem::path>& inputs, std::size_t requested_workers);

// The digest of the record `content_identity` feeds for one input below `root` (whose canonical text is
// `canonical_root`), read through `buffer`; none where that run would fail on it.
std::optional<hash::Sha256Digest> content_record_digest(const std::filesystem::path& root,
                                                        std::string_view canonical_root,
                                                        const std::filesystem::path& input,
                                                        std::span<char> buffer);

// The number of workers `content_identity` uses for `input_count` files.
std::size_t identity_worker_count(std::size_t requested, std::size_t input_count);

enum class StampKind : std::uint8_t { file = 1, directory = 2, symlink = 3 };

// A fixed-form summary of one path: a file's content, a folder's listing (names and kinds, not
// recursive) or a link's target, with the entry's own size and write time.
struct ContentPathStamp {
    hash::Sha256Digest sha256{};
    platform::fs::uint128 modified_ns = 0;
    std::uint64_t len = 0;
    StampKind kind = StampKind::file;

    friend bool operator==(const ContentPathStamp&, const ContentPathStamp&) = default;
};

// None only when the entry's own metadata cannot be read; unreadable content is folded into the
// stamp with the error's kind name.
std::optional<ContentPathStamp> content_path_stamp(const std::filesystem::path& path);

// The highest-versioned subfolder name of `folder`, cached for the process while the folder's stamp
// is unchanged.
std::optional<std::string> latest_subdirectory_cached(const std::filesystem::path& folder);

struct WalkTotal {
    bool complete = true;
    std::uint64_t bytes = 0;  // saturating

    friend bool operator==(const WalkTotal&, const WalkTotal&) = default;
};

// Total size of the regular files below `path`, not entering links; incomplete only when `stop`
// asked to stop (it is consulted before every entry). Unreadable entries count 0 bytes.
WalkTotal walk_directory_recursive(const std::filesystem::path& path, const std::function<bool()>& stop);

// The category name of an errno value ("NotFound", "PermissionDenied", ..., "Uncategorized").
std::string_view error_kind_name(int error_number);

}  // namespace zarn::engine::build_services
