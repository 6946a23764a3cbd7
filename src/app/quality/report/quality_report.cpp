/*
 * Creates quality reports, collects their findings and turns these into a verdict. A report starts
 * as "pending", takes any number of checks, and gets its counts and status from
 * `finalize_quality_status`. The rejection text relies on those stored values, so finalizing has
 * to follow the last added check.
 */
#include "app/quality/report/quality_report.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/time/utc_time.hpp"
#include "base/version/version.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::quality {

namespace disk = platform::fs::disk;

namespace {

// Stored in each new report and also the first line of the hashed contract text, so a change here
// changes the digest as well.
constexpr std::string_view k_ruleset_version = "zarn-package-quality-v2";

// The rule set a report was produced under, one rule per line; its digest goes into every report.
std::string quality_contract_text() {
    // Spelling and order both go into the digest: swapping two rules gives a different
    // `contract_sha256`.
    constexpr std::string_view k_rules[] = {
        "archive-path-safety",       "local-tree-safety",
        "manifest-structure",        "cross-file-block-contract",
        "v2-machine-metadata",       "license-and-dependency-declarations",
        "content-integrity-recheck", "exact-package-id-runtime-binding",
        "recommended-core-required", "explained-known-incompatibilities",
        "offline-package-assets",    "native-arduino-library-kind",
    };
    std::string text = std::string(k_ruleset_version) + "\n";
    for (const std::string_view rule : k_rules) {
        text.append(rule).push_back('\n');
    }
    return text;
}

// Kinds are compared exactly, so "Board" falls through to the import gate alone. Leaving
// "runtime-loader" out of a list makes `is_runtime_loader_validated` refuse that kind.
std::vector<std::string> validated_consumers_of(std::string_view package_kind) {
    if (package_kind == "board") {
        return {"import-gate", "runtime-loader", "pin-preflight"};
    }
    if (package_kind == "block-library") {
        return {"import-gate", "runtime-loader", "block-catalog", "pin-preflight", "compile-resolver"};
    }
    if (package_kind == "arduino-library") {
        return {"import-gate", "compile-resolver"};
    }
    return {"import-gate"};
}

}  // namespace

PackageQualityReport new_package_quality_report(std::string_view package_kind) {
    // The text is the same for each report, so it is hashed once, on the first call; the language
    // makes this initialisation safe between threads.
    static const std::string contract_sha256 = hash::sha256_hex(quality_contract_text());
    PackageQualityReport report;
    report.schema_version = 2;
    report.package_kind = std::string(package_kind);
    // Neither a pass nor a failure: a runtime loader refuses the report until it is finalized. The
    // package id and content hash are left unset for the caller to fill in.
    report.status = "pending";
    report.validator_id = "zarn.local-package-quality";
    report.validator_version = std::string(version::k_application_version);
    report.ruleset_version = std::string(k_ruleset_version);
    report.generated_at = time::format_utc_rfc3339_millis(disk::wall_now());
    report.contract_sha256 = contract_sha256;
    report.certification_level = "local-static";
    report.validated_consumers = validated_consumers_of(package_kind);
    return report;
}

void push_quality_check(PackageQualityReport& report, std::string_view code, std::string_view status,
                        std::string_view message) {
    push_quality_check_owned(report, code, status, std::string(message));
}

// Takes the message by value and moves it in, which spares a copy for texts built on the spot.
void push_quality_check_owned(PackageQualityReport& report, std::string_view code, std::string_view status,
                              std::string message) {
    report.checks.push_back(QualityCheck{std::string(code), std::string(status), std::move(message)});
}

std::uint64_t count_error_checks(const PackageQualityReport& report) {
    return static_cast<std::uint64_t>(
        std::count_if(report.checks.begin(), report.checks.end(),
                      [](const QualityCheck& check) { return check.status == "error"; }));
}

// Counts from scratch instead of adding to the stored numbers, so it can be run again after more
// checks are added.
void finalize_quality_status(PackageQualityReport& report) {
    report.error_count = count_error_checks(report);
    report.warning_count = static_cast<std::uint64_t>(
        std::count_if(report.checks.begin(), report.checks.end(),
                      [](const QualityCheck& check) { return check.status == "warning"; }));
    // Errors outrank warnings: one error and three warnings give "failed". Other statuses, such as
    // "info" or "Error", count as neither, so a report with only those is "passed".
    report.status = report.error_count > 0     ? "failed"
                    : report.warning_count > 0 ? "passed_with_warnings"
                                               : "passed";
}

std::optional<std::string> format_quality_rejection(const PackageQualityReport& report) {
    // Either sign of failure is enough, and the checks are not recounted here.
    if (report.error_count == 0 && report.status != "failed") {
        return std::nullopt;
    }
    // The number is the stored count while the lines come from the report itself. A report stored
    // as "failed" with no checks reads "(0 errors)" with nothing after the line break.
    return fmt::format("Package quality gate rejected the import ({} error{}):\n{}", report.error_count,
                       report.error_count == 1 ? "" : "s",
                       fmt::join(records::quality_error_lines(report), "\n"));
}

}  // namespace zarn::app::quality
