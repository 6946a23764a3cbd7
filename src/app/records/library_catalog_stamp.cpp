/*
 * Reduces a file to its path, time and size, taken from its status alone, so a later change can be
 * noticed without reading the content.
 */
#include "app/records/library_catalog_stamp.hpp"

#include <sys/stat.h>

#include "platform/fs/file_access.hpp"

namespace zarn::app::records {

std::optional<LibraryCatalogStamp> take_library_catalog_stamp(const std::filesystem::path& path) {
    Result<struct stat> status = platform::fs::stat_no_follow(path);
    // The failed status must be tested first, as the other tests dereference it. The limit is
    // inclusive: 268435456 bytes still pass.
    if (!status || !S_ISREG(status->st_mode) || status->st_size < 0 ||
        static_cast<std::uint64_t>(status->st_size) > k_library_index_max_bytes) {
        return std::nullopt;
    }
    // Widening comes before the multiplication; 2 s and 5 ns give 2000000005.
    const std::int64_t modified =
        static_cast<std::int64_t>(status->st_mtim.tv_sec) * 1'000'000'000 + status->st_mtim.tv_nsec;
    return LibraryCatalogStamp{path, modified, static_cast<std::uint64_t>(status->st_size)};
}

}  // namespace zarn::app::records
