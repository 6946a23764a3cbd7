#pragma once

#include <filesystem>
#include <optional>

#include "app/records/package_quality.hpp"
#include "base/error/error.hpp"

namespace zarn::app::quality {

// The quality report's file, directly inside the package folder.
inline constexpr std::string_view k_quality_report_file_name = ".zarn-quality-report.json";

// Writes the report pretty-printed into the existing `package_folder`, in place: a write that stops
// half-way leaves a file that reads as no report.
Result<void> write_quality_report(const std::filesystem::path& package_folder,
                                  const records::PackageQualityReport& report);

// The stored report of `package_folder`; none when the file is missing, unreadable or not a report.
// Its values are taken as stored, unchecked.
std::optional<records::PackageQualityReport> read_quality_report(const std::filesystem::path& package_folder);

}  // namespace zarn::app::quality
