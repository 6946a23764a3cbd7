#pragma once

#include <string_view>

#include "app/records/diagnostic_bundle.hpp"
#include "base/error/error.hpp"

namespace zarn::app::exports {

// Checks a diagnostic bundle read-only, from memory: the archive's limits and names, the manifest,
// both summaries against one rebuilt from the manifest, every declared payload's size and digest,
// and that no payload goes undeclared.
Result<records::DiagnosticBundleInspection> inspect_diagnostic_bundle(std::string_view path);

}  // namespace zarn::app::exports
