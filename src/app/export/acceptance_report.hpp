#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/projects/state_documents/project_submission.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::exports {

// The field readers the submission package documents share. `name` names the member in messages.
Result<std::string> read_required_text_field(const json::Value* value, std::string_view name);
Result<std::optional<std::uint64_t>> read_optional_count_field(const json::Value* value,
                                                               std::string_view name);
Result<std::uint64_t> read_required_count_field(const json::Value* value, std::string_view name);

// The closed member rule of the report's objects: no member outside `required` and `optional`
// (examined in key order), then every required member (in list order).
Result<void> check_report_members(const json::Object& object, std::string_view path,
                                  std::initializer_list<std::string_view> required,
                                  std::initializer_list<std::string_view> optional = {});

// True for exactly 64 characters of 0-9 and a-f.
bool is_lower_sha256_hex(std::string_view text);

// Checks the UI's acceptance report against its closed schema and consistency rules, stopping at
// the first violation, and derives the summary a package manifest carries.
Result<projects::state_documents::ProjectSubmissionSummary> summarize_acceptance_report(
    const json::Value& report);

}  // namespace zarn::app::exports
