#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/export/diagnostic_summary.hpp"
#include "app/projects/state_documents/project_submission.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "base/text/html.hpp"

namespace zarn::app::exports {

using text::escape_html;
// As `escape_html`, with every CR LF, CR or LF turned into "<br>".
std::string escape_html_with_line_breaks(std::string_view text);
// `not_reported` for none, else B, KiB (one decimal) or MiB (two decimals).
std::string format_byte_count(std::optional<std::uint64_t> bytes, std::string_view not_reported = "未报告");

// The printable acceptance report in the reader's language: one script-free page, a pure function of
// its inputs so that an inspection can render it again and compare bytes.
Result<std::string> render_acceptance_report_html(
    const json::Value& report, const projects::state_documents::ProjectSubmissionSummary& summary,
    std::string_view generated_at, InterfaceLanguage language = InterfaceLanguage::zh_cn);

// Refuses a page holding scripts, event handlers, outside links or other active content.
Result<void> sanitize_report_html(std::string_view page);

}  // namespace zarn::app::exports
