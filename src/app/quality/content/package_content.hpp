#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error/error.hpp"

namespace zarn::app::quality {

// The content identity of a package folder: lower-case hexadecimal SHA-256 over its files in byte
// order of their '/'-separated relative paths, each fed as path, 0x00, content, 0xFF. The quality
// report, the user-installed marker, the board passport and the passport writer's temporary files
// are left out at any depth. A link anywhere in the tree, the root included, is refused.
Result<std::string> compute_package_content_sha256(const std::filesystem::path& root);

// Size limits of a package folder, chosen by the caller.
struct LocalPackageLimits {
    std::uint64_t max_files = 0;
    std::uint64_t max_file_bytes = 0;
    std::uint64_t max_total_bytes = 0;
};

// Library imports and staged copies, Arduino library inspection and block package migration staging.
inline constexpr LocalPackageLimits k_library_folder_limits{
    .max_files = 5000, .max_file_bytes = 64ull << 20, .max_total_bytes = 256ull << 20};
// AI library candidates.
inline constexpr LocalPackageLimits k_ai_candidate_limits{
    .max_files = 48, .max_file_bytes = 256000, .max_total_bytes = 512000};

// Refuses a package folder that is no folder, holds a link anywhere, or exceeds `limits`. Every file
// counts, also those the content identity leaves out.
Result<void> check_local_package_limits(const std::filesystem::path& root, const LocalPackageLimits& limits);

}  // namespace zarn::app::quality
