#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::app::records {

// One finding of the package quality gate.
struct QualityCheck {
    std::string code;
    std::string status;  // "error", "warning", "info", ...
    std::string message;

    friend bool operator==(const QualityCheck&, const QualityCheck&) = default;
};

// The gate's verdict on one imported package (".zarn-quality-report.json" in the package folder).
// The counts are kept as read; the gate, not the reader, recounts them.
struct PackageQualityReport {
    std::uint32_t schema_version = 0;
    std::string package_kind;
    std::optional<std::string> package_id;
    std::string status;
    std::optional<std::string> source_content_sha256;
    std::uint64_t error_count = 0;
    std::uint64_t warning_count = 0;
    std::vector<QualityCheck> checks;
    std::optional<std::string> validator_id;
    std::optional<std::string> validator_version;
    std::optional<std::string> ruleset_version;
    std::optional<std::string> generated_at;
    std::optional<std::string> contract_sha256;
    std::optional<std::string> certification_level;
    std::vector<std::string> validated_consumers;

    friend bool operator==(const PackageQualityReport&, const PackageQualityReport&) = default;
};

// A legacy runtime approval file of a block package ("block-runtime-trust-v1"); only read.
struct RuntimeApprovalRecord {
    std::uint32_t schema_version = 0;
    std::string package_id;
    std::string content_sha256;
    std::string approved_at;

    friend bool operator==(const RuntimeApprovalRecord&, const RuntimeApprovalRecord&) = default;
};

const json::Record<QualityCheck>& json_record(json::Tag<QualityCheck>);
const json::Record<PackageQualityReport>& json_record(json::Tag<PackageQualityReport>);
const json::Record<RuntimeApprovalRecord>& json_record(json::Tag<RuntimeApprovalRecord>);

// "[code] message" for each check whose status is exactly "error", in list order.
std::vector<std::string> quality_error_lines(const PackageQualityReport& report);

}  // namespace zarn::app::records
