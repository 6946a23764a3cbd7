#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/codec.hpp"

namespace zarn::app::projects::state_documents {

// The situation a diagnostic bundle was made in: the export request's and the bundle manifest's
// `context`. Every member may be left out (`{}` and `[]` read); unknown members are refused.
struct DiagnosticContext {
    std::optional<std::string> board_name;
    std::optional<std::string> board_id;
    std::optional<std::string> core_package;
    std::optional<std::string> core_version;
    std::optional<std::string> fqbn;
    std::optional<std::uint64_t> flash_used_bytes;
    std::optional<std::uint64_t> flash_total_bytes;
    std::optional<std::string> flash_configuration;
    bool core_missing = false;
    std::optional<std::string> failure_stage;

    friend bool operator==(const DiagnosticContext&, const DiagnosticContext&) = default;
};

// How much of the user's source a diagnostic bundle holds.
enum class DiagnosticContentLevel { full_project, generated_source_only, no_source };

const json::Record<DiagnosticContext>& json_record(json::Tag<DiagnosticContext>);
const json::Enumeration<DiagnosticContentLevel>& json_enumeration(json::Tag<DiagnosticContentLevel>);

}  // namespace zarn::app::projects::state_documents
