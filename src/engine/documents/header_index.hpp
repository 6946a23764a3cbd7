#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::engine::documents {

// The header index cache in the data root's state folder.
inline constexpr std::string_view k_header_index_file_name = "header_index_v1.json";
inline constexpr std::uint32_t k_header_index_version = 1;

// One scanned library folder.
struct HeaderIndexEntryFile {
    json::uint128 mtime_ms = 0;        // validity stamp: the folder's library tree signature
    std::vector<std::string> headers;  // relative paths with forward slashes

    friend bool operator==(const HeaderIndexEntryFile&, const HeaderIndexEntryFile&) = default;
};

// The document. `entries` is keyed by folder path text; a key given twice keeps the later entry.
struct HeaderIndexFile {
    std::uint32_t version = 0;
    std::map<std::string, HeaderIndexEntryFile> entries;

    friend bool operator==(const HeaderIndexFile&, const HeaderIndexFile&) = default;
};

const json::Record<HeaderIndexEntryFile>& json_record(json::Tag<HeaderIndexEntryFile>);
const json::Record<HeaderIndexFile>& json_record(json::Tag<HeaderIndexFile>);

Result<HeaderIndexFile> deserialize_header_index_file(std::string_view text);

}  // namespace zarn::engine::documents
