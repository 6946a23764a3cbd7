#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error/error.hpp"

// The gate every package ZIP passes before any of its bytes reach the disk, and its extraction.
namespace zarn::app::quality {

struct PackageArchiveLimits {
    std::uint64_t max_entries = 0;      // directory entries included
    std::uint64_t max_entry_bytes = 0;  // declared uncompressed size of one entry
    std::uint64_t max_total_bytes = 0;  // sum of the declared sizes
};

// Library ZIPs, library package installs and block package migration staging.
inline constexpr PackageArchiveLimits k_library_archive_limits{5000, 64ull << 20, 256ull << 20};
// Board package archives.
inline constexpr PackageArchiveLimits k_board_archive_limits{10000, 128ull << 20, 512ull << 20};

// Checks the headers of every entry of a ZIP file: the count, safe UTF-8 names without backslashes,
// no links, devices or encrypted entries, no duplicates (names compared without case and trailing
// '/'), and the declared sizes within `limits`. Decompresses nothing.
Result<void> check_package_archive_entry(const std::filesystem::path& archive,
                                         const PackageArchiveLimits& limits);

// Checks the archive, then writes its content below `destination` (created with its parents; it
// must be empty when it exists). The bytes really written are counted against each entry's declared
// size and the limits. A failed extraction leaves nothing in the destination.
Result<void> extract_package_archive(const std::filesystem::path& archive,
                                     const std::filesystem::path& destination,
                                     const PackageArchiveLimits& limits);

// The canonical path of a subfolder of a package folder named by the user; it must lie strictly
// inside the canonical root, also after its links are followed.
Result<std::filesystem::path> resolve_package_subdirectory(const std::filesystem::path& package_root,
                                                           std::string_view subdirectory);

}  // namespace zarn::app::quality
