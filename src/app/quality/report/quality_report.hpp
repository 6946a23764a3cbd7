#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/package_quality.hpp"

// Building the package quality gate's verdict on one package folder: a report is created for a
// package kind, findings are appended, and finalizing counts them and sets the status.
namespace zarn::app::quality {

using records::PackageQualityReport;
using records::QualityCheck;

// A "pending" report of `package_kind` (stored unchanged) with the validator's identity, the current
// time and the consumers that may rely on a passing report of that kind.
PackageQualityReport new_package_quality_report(std::string_view package_kind);

// Appends a finding; neither the code nor the status is checked, duplicates are kept.
void push_quality_check(PackageQualityReport& report, std::string_view code, std::string_view status,
                        std::string_view message);
void push_quality_check_owned(PackageQualityReport& report, std::string_view code, std::string_view status,
                              std::string message);

// The number of checks whose status is exactly "error", counted now (not the stored count).
std::uint64_t count_error_checks(const PackageQualityReport& report);

// Recounts the "error" and "warning" checks (exact texts) and sets the status from the counts.
void finalize_quality_status(PackageQualityReport& report);

// The error text an import ends with when the report failed (stored error count above 0 or status
// "failed"); none for a report that passes.
std::optional<std::string> format_quality_rejection(const PackageQualityReport& report);

}  // namespace zarn::app::quality
