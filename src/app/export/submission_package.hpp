#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "app/export/diagnostic_summary.hpp"
#include "app/records/project_submission_package.hpp"
#include "base/error/error.hpp"

namespace zarn::app::exports {

// Writes a ".zarnpkg" submission package: the checked acceptance report, redacted (each of `secrets`
// in every form, and every secret found where it stands), as JSON and printable HTML (in the reader's
// language), the sources the scope allows, the redacted lock and the build evidence, with a manifest
// of digests.
// The package is installed without replacing anything and re-read through the inspection before
// the export reports success.
Result<records::ProjectSubmissionExportResult> export_project_submission(
    const records::ProjectSubmissionExportRequest& request, std::chrono::system_clock::time_point now,
    InterfaceLanguage reader = InterfaceLanguage::zh_cn, std::span<const std::string> secrets = {});

// Accepts a package only when every entry, digest and derived document agrees; read-only, from memory.
Result<records::ProjectSubmissionInspection> inspect_project_submission(std::string_view path);

}  // namespace zarn::app::exports
