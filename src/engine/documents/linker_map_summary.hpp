#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

// The accounting of one build's linker map, stored with a last working version. Both records
// refuse unknown keys; the reader checks no relation between the numbers.
namespace zarn::engine::documents {

struct LinkerMapGroup {
    std::string id;
    std::string label;
    std::string kind;  // plain text: "generated-code", "core", "platform-library", "library", "other"
    std::uint64_t program_bytes = 0;
    std::uint64_t ram_bytes = 0;
    friend bool operator==(const LinkerMapGroup&, const LinkerMapGroup&) = default;
};

struct LinkerMapSummary {
    std::uint32_t schema_version = 0;
    std::string fqbn;
    std::string classifier_id;
    std::string recorded_at;
    std::string map_file_name;
    std::string map_sha256;
    std::uint64_t map_bytes = 0;
    std::uint64_t program_output_bytes = 0;
    std::uint64_t ram_output_bytes = 0;
    std::uint64_t accounted_program_bytes = 0;
    std::uint64_t accounted_ram_bytes = 0;
    std::vector<LinkerMapGroup> groups;
    friend bool operator==(const LinkerMapSummary&, const LinkerMapSummary&) = default;
};

const json::Record<LinkerMapGroup>& json_record(json::Tag<LinkerMapGroup>);
const json::Record<LinkerMapSummary>& json_record(json::Tag<LinkerMapSummary>);

}  // namespace zarn::engine::documents
