#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

// The response files a finished build's compile commands read, captured for the recipe capability
// check: each read again and proven unchanged since the commands were expanded.
namespace zarn::engine::fast_relink {

inline constexpr std::size_t k_baseline_file_limit = 64;
inline constexpr std::uint64_t k_baseline_byte_limit = 0x400000;

struct ResponseFileBaselineEntry {
    std::string path;  // as the expansion's evidence names it
    std::string text;
    std::string sha256;

    friend bool operator==(const ResponseFileBaselineEntry&, const ResponseFileBaselineEntry&) = default;
};

// One entry per distinct response file of the database `bytes`, sorted by path. At most 64 files and
// 4 MiB in all; an empty database, a file that changed or is not UTF-8 fail.
Result<std::vector<ResponseFileBaselineEntry>> recipe_capability_ccdb_evidence(std::string_view bytes);

}  // namespace zarn::engine::fast_relink
