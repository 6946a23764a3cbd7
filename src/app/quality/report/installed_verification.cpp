/*
 * Re-checks a stored quality report against the package's present files and decides whether it may
 * be relied on. Verification adds at most one finding to the report in memory and then recounts.
 * The two predicates read only the report they are given, so they must get a freshly verified one
 * to say anything about the files as they are now.
 */
#include "app/quality/report/installed_verification.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/quality/content/package_content.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"

namespace zarn::app::quality {

std::optional<records::PackageQualityReport> verify_installed_package_quality(
    const std::filesystem::path& package_folder) {
    std::optional<records::PackageQualityReport> report = read_quality_report(package_folder);
    if (!report) {
        return std::nullopt;
    }
    const Result<std::string> identity = compute_package_content_sha256(package_folder);
    // The branches exclude each other and the failed computation comes first, so a report without
    // a hash on an unreadable package gets one finding, not two.
    if (!identity) {
        push_quality_check_owned(
            *report, "installed-content-unverifiable", "error",
            "Installed package contents could not be verified: " + identity.error().message);
    } else if (!report->source_content_sha256) {
        push_quality_check(*report, "missing-certified-content-hash", "error",
                           "The saved quality report has no certified content hash. Re-import the package.");
    } else if (*report->source_content_sha256 != *identity) {
        push_quality_check_owned(
            *report, "installed-content-changed", "error",
            fmt::format("Installed package contents changed after quality certification "
                        "(expected {}, found {}). Re-import the package before trusting it.",
                        *report->source_content_sha256, *identity));
    }
    // Needed even when nothing was added: the stored status and counts are replaced by what the
    // checks themselves say.
    finalize_quality_status(*report);
    return report;
}

bool is_runtime_loader_validated(const std::optional<records::PackageQualityReport>& report,
                                 std::string_view package_kind) {
    // Both the status and the error count must agree: a report with status "passed" but an error
    // count of 1 is refused by `format_quality_rejection`. A "pending" report is refused too.
    if (!report || report->package_kind != package_kind ||
        (report->status != "passed" && report->status != "passed_with_warnings") ||
        format_quality_rejection(*report)) {
        return false;
    }
    const std::vector<std::string>& consumers = report->validated_consumers;
    // An empty consumer list gives false, even for a passed report.
    return std::find(consumers.begin(), consumers.end(), "runtime-loader") != consumers.end();
}

bool is_quality_content_certified(const std::optional<records::PackageQualityReport>& report,
                                  std::string_view package_kind, std::string_view package_id) {
    // The id comparison is case-sensitive, and a report without an id matches none.
    return is_runtime_loader_validated(report, package_kind) && report->package_id == package_id;
}

}  // namespace zarn::app::quality
