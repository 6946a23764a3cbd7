/*
 * Maps the records of the package quality gate to JSON and extracts the error messages from a
 * report. A report's checks are read through the check table, and quality_error_lines then selects
 * among them by their status text. No table here sets the unknown-member option, so additional
 * members in a file do not fail the read.
 */
#include "app/records/package_quality.hpp"

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

const json::Record<QualityCheck>& json_record(json::Tag<QualityCheck>) {
    static const json::Record<QualityCheck> record{
        "QualityCheck",
        {member<&QualityCheck::code>("code"), member<&QualityCheck::status>("status"),
         member<&QualityCheck::message>("message")}};
    return record;
}

const json::Record<PackageQualityReport>& json_record(json::Tag<PackageQualityReport>) {
    using Report = PackageQualityReport;
    // Most of the optional details keep "not stated" as none. validated_consumers differs: when
    // missing it becomes an empty list, and null is an error.
    static const json::Record<Report> record{
        "PackageQualityReport",
        {member<&Report::schema_version>("schema_version"), member<&Report::package_kind>("package_kind"),
         member<&Report::package_id>("package_id", k_optional), member<&Report::status>("status"),
         member<&Report::source_content_sha256>("source_content_sha256", k_optional),
         member<&Report::error_count>("error_count"), member<&Report::warning_count>("warning_count"),
         member<&Report::checks>("checks"), member<&Report::validator_id>("validator_id", k_optional),
         member<&Report::validator_version>("validator_version", k_optional),
         member<&Report::ruleset_version>("ruleset_version", k_optional),
         member<&Report::generated_at>("generated_at", k_optional),
         member<&Report::contract_sha256>("contract_sha256", k_optional),
         member<&Report::certification_level>("certification_level", k_optional),
         member<&Report::validated_consumers>("validated_consumers", k_defaulted)}};
    return record;
}

const json::Record<RuntimeApprovalRecord>& json_record(json::Tag<RuntimeApprovalRecord>) {
    using Approval = RuntimeApprovalRecord;
    // The hash and the time are taken as plain text; their form is not checked here.
    static const json::Record<Approval> record{
        "RuntimeApprovalRecord",
        {member<&Approval::schema_version>("schema_version"), member<&Approval::package_id>("package_id"),
         member<&Approval::content_sha256>("content_sha256"), member<&Approval::approved_at>("approved_at")}};
    return record;
}

std::vector<std::string> quality_error_lines(const PackageQualityReport& report) {
    std::vector<std::string> lines;
    for (const QualityCheck& check : report.checks) {
        // The match is exact, so "Error" adds no line. The report's own status and error_count are
        // not consulted: a count of 2 with no such check still gives an empty list.
        if (check.status == "error") {
            // Code "missing_id" with message "No id" gives "[missing_id] No id".
            lines.push_back("[" + check.code + "] " + check.message);
        }
    }
    return lines;
}

}  // namespace zarn::app::records
