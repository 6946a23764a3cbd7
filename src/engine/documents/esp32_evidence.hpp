#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/codec.hpp"

namespace zarn::engine::documents {

// The build-log line that carries the record (the record follows as compact JSON), and the
// longest record text that is read back.
inline constexpr std::string_view k_esp32_native_relink_evidence_prefix =
    "[DIAG] ESP32 library NativeRelink evidence: ";
inline constexpr std::size_t k_esp32_native_relink_evidence_max_bytes = 4096;

// The summary of one committed ESP32 library relink manifest. Every member is required and
// unknown keys are refused.
struct Esp32LibraryNativeRelinkEvidence {
    std::uint32_t schema_version = 0;
    std::string evidence_contract;
    std::uint32_t manifest_schema_version = 0;
    std::string manifest_sha256;
    std::string property_contract_sha256;
    std::string command_graph_sha256;
    std::string library_tree_sha256;
    json::usize library_root_count;
    json::usize library_file_count;
    std::uint64_t library_total_bytes = 0;
    std::string ordered_link_inputs_sha256;
    std::string native_link_argv_sha256;
    std::string native_link_executable_sha256;
    std::string native_link_response_graph_sha256;
    json::usize native_link_response_file_count;
    friend bool operator==(const Esp32LibraryNativeRelinkEvidence&,
                           const Esp32LibraryNativeRelinkEvidence&) = default;
};

const json::Record<Esp32LibraryNativeRelinkEvidence>& json_record(
    json::Tag<Esp32LibraryNativeRelinkEvidence>);

// Reads the text after the line's prefix as one whole record.
Result<Esp32LibraryNativeRelinkEvidence> deserialize_esp32_library_native_relink_evidence(
    std::string_view text);

}  // namespace zarn::engine::documents
