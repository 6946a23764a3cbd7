#pragma once

#include <string_view>
#include <vector>

#include "app/export/bundle_reading.hpp"
#include "app/privacy/reader_marks.hpp"
#include "app/records/diagnostic_bundle.hpp"

namespace zarn::app::exports {

// The language of the person an export is made for, as every text that leaves reads it.
using privacy::InterfaceLanguage;
using privacy::interface_language;

// The Chinese summary of a bundle. The inspection rebuilds it from the manifest and demands equality
// with both stored copies, so it depends on nothing but its inputs.
records::DiagnosticSummaryZh build_diagnostic_summary_text(records::DiagnosticContentLevel level,
                                                           const records::DiagnosticContext& context,
                                                           bool source_included);

// The same summary in English, stored beside the Chinese one for a person who reads English: each
// text is the English reading of the Chinese one; the members keep their names and flags.
records::DiagnosticSummaryZh build_diagnostic_summary_english(records::DiagnosticContentLevel level,
                                                              const records::DiagnosticContext& context,
                                                              bool source_included);

// The summary's fixed words and forms, each with its English one.
std::vector<BundleText> summary_readings();

// The entry that holds the English summary.
inline constexpr std::string_view k_bundle_english_summary_name = "summary.en-US.json";

// Whether the role is the project's own or generated source.
bool is_source_role(records::DiagnosticBundleItemKind role);

}  // namespace zarn::app::exports
