#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/projects/state_documents/build_target.hpp"
#include "base/error/error.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::projects::state_documents {

inline constexpr std::string_view k_source_document_format = "zarn-source-project";
inline constexpr std::uint32_t k_source_document_schema_version = 1;

// A sketch kept without blocks (a ".zarnsrc" file). Unknown members are refused; the reader
// takes any format, version and code, which the source-project feature then checks.
struct SourceDocument {
    std::string format;
    std::uint32_t schema_version = 0;
    std::string code;
    std::optional<ProjectBuildTarget> target;  // none: no recorded board

    friend bool operator==(const SourceDocument&, const SourceDocument&) = default;
};

const json::Record<SourceDocument>& json_record(json::Tag<SourceDocument>);

// A whole ".zarnsrc" text; only whitespace may follow the record.
Result<SourceDocument> deserialize_source_document(std::string_view text);
// The text of a ".zarnsrc" file: two-space indentation, `target` null when there is none.
std::string serialize_source_document(const SourceDocument& document);

}  // namespace zarn::app::projects::state_documents
