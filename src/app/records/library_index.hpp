#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::app::records {

// The Arduino CLI's library index ("library_index.json") as the library catalogue reads it, and
// the stamp that tells whether a parsed index is still current.
namespace library_index {

// One published version of a library; every other member of the index is skipped.
struct Release {
    std::string name;
    std::string version;
    std::string author;
    std::string sentence;
    std::string paragraph;
    std::vector<std::string> provides_includes;

    friend bool operator==(const Release&, const Release&) = default;
};

struct Index {
    std::vector<Release> libraries;

    friend bool operator==(const Index&, const Index&) = default;
};

const json::Record<Release>& json_record(json::Tag<Release>);
const json::Record<Index>& json_record(json::Tag<Index>);

}  // namespace library_index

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
