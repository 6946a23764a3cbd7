#pragma once

#include <chrono>

#include "app/records/diagnostic_bundle.hpp"
#include "base/error/error.hpp"

namespace zarn::app::exports {

// Writes the diagnostic bundle the request describes: the redacted payload under "files/", then
// "diagnostic-manifest.json" and "summary.zh-CN.json". The ZIP is built beside the output and moved
// into place only when complete, never over an existing file. `now` stamps the manifest and entries.
Result<records::DiagnosticBundleExportResult> export_diagnostic_bundle(
    const records::DiagnosticBundleExportRequest& request, std::chrono::system_clock::time_point now);

}  // namespace zarn::app::exports
