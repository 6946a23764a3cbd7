#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zarn::app::records {

// What tells the library catalogue whether its parsed library index is still current.

// The largest index file that gets a stamp.
inline constexpr std::uint64_t k_library_index_max_bytes = 256 * 1024 * 1024;

// One state of the index file.
struct LibraryCatalogStamp {
    std::filesystem::path path;
    std::int64_t modified = 0;  // nanoseconds since the Unix epoch
    std::uint64_t size = 0;

    // Compares the cheapest member first.
    friend bool operator==(const LibraryCatalogStamp& a, const LibraryCatalogStamp& b) {
        return a.size == b.size && a.path == b.path && a.modified == b.modified;
    }
};

// The stamp of a regular file (not a folder, not a link) of at most 256 MiB; none for anything
// else, in which case the catalogue gives no answer.
std::optional<LibraryCatalogStamp> take_library_catalog_stamp(const std::filesystem::path& path);

}  // namespace zarn::app::records
