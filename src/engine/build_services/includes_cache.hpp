#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::engine::build_services {

inline constexpr std::string_view k_includes_cache_file_name = "includes.cache";

// One step of the include discovery the Arduino CLI keeps in a build folder's "includes.cache": which
// header a source file missed and the folder that provided it. Include folders given from the start
// have an empty source file and include.
struct IncludeCacheEntry {
    std::string source_file;
    std::string include;
    std::string include_path;

    friend bool operator==(const IncludeCacheEntry&, const IncludeCacheEntry&) = default;
};

std::string includes_cache_json(const std::vector<IncludeCacheEntry>& entries);
// Entries of an "includes.cache" document; an unreadable document gives none.
std::vector<IncludeCacheEntry> parse_includes_cache(std::string_view text);

}  // namespace zarn::engine::build_services
