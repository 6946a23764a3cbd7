#pragma once

#include "app/records/diagnostic_bundle.hpp"

namespace zarn::app::exports {

// The Chinese summary of a bundle. The inspection rebuilds it from the manifest and demands equality
// with both stored copies, so it depends on nothing but its inputs.
records::DiagnosticSummaryZh build_diagnostic_summary_text(records::DiagnosticContentLevel level,
                                                           const records::DiagnosticContext& context,
                                                           bool source_included);

// Whether the role is the project's own or generated source.
bool is_source_role(records::DiagnosticBundleItemKind role);

}  // namespace zarn::app::exports
