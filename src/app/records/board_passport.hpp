#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/projects/state_documents/operations.hpp"
#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace zarn::app::records {

using projects::state_documents::BoardSuccessOperation;

// The certification of an installed board package ("zarn.lock") and what it nests. Reading skips
// unknown members throughout; the status texts and warning codes are the passport feature's.

struct BoardPassportIdentity {
    std::string id;
    std::string name;
    std::string version;
    std::string vendor;
    std::string fqbn_base;

    friend bool operator==(const BoardPassportIdentity&, const BoardPassportIdentity&) = default;
};

// Core versions a board package declares it cannot use; a selector may hold none of its members.
struct CoreIncompatibleSelector {
    std::optional<std::string> version;
    std::optional<std::string> version_range;
    std::optional<std::string> minimum;
    std::optional<std::string> maximum_exclusive;
    std::optional<std::string> reason;

    friend bool operator==(const CoreIncompatibleSelector&, const CoreIncompatibleSelector&) = default;
};

// The Arduino core a board package needs; absent members are left out when written.
struct ArduinoCoreRequirement {
    std::string package;  // "vendor:architecture"
    std::optional<std::string> recommended_version;
    std::optional<std::string> version_range;
    std::optional<std::string> min_version;
    std::optional<std::string> max_version;
    std::optional<std::string> maximum_exclusive;
    std::vector<std::string> tested_versions;
    std::vector<CoreIncompatibleSelector> known_incompatible;
    std::optional<std::string> index_url;

    friend bool operator==(const ArduinoCoreRequirement&, const ArduinoCoreRequirement&) = default;
};

struct CoreCompatibilityWarning {
    std::string code;
    std::string message;

    friend bool operator==(const CoreCompatibilityWarning&, const CoreCompatibilityWarning&) = default;
};

// The verdict on the installed core; every member is written, absent ones as null.
struct CoreCompatibilityReport {
    std::string package;
    std::string status;
    bool usable = false;
    bool requires_revalidation = false;
    std::optional<std::string> installed_version;
    std::vector<std::string> installed_versions;
    std::optional<std::string> recommended_version;
    bool recommended_version_installed = false;
    std::vector<CoreCompatibilityWarning> warnings;
    std::string message;

    friend bool operator==(const CoreCompatibilityReport&, const CoreCompatibilityReport&) = default;
};

// One validation profile of a passport; absent optional members are left out when written.
struct BoardPassportProfile {
    std::string id;
    std::string name;
    std::optional<std::string> hardware_variant;
    std::map<std::string, std::string> options;
    std::vector<std::string> smoke_tests;
    std::string fqbn;
    std::string status;
    std::optional<std::string> checked_at;
    std::optional<std::string> core_version;
    std::optional<std::string> toolchain_key;
    std::optional<std::string> installed_content_sha256;
    std::optional<json::Value> evidence;

    friend bool operator==(const BoardPassportProfile&, const BoardPassportProfile&) = default;
};

inline constexpr std::string_view k_default_evidence_provenance = "local";

struct BoardPassport {
    std::uint32_t schema_version = 0;
    std::string generated_by;
    std::string generated_at;
    std::string certification_engine_contract;
    std::string evidence_provenance{k_default_evidence_provenance};
    BoardPassportIdentity board;
    std::string source_package_sha256;
    std::string source_content_sha256;
    std::string installed_content_sha256;
    std::string menu_schema_sha256;
    ArduinoCoreRequirement core_requirement;
    CoreCompatibilityReport core;
    std::string certification_status;
    std::vector<std::string> invalidated_reasons;
    std::vector<BoardPassportProfile> profiles;

    friend bool operator==(const BoardPassport&, const BoardPassport&) = default;
};

// What qualifying one validation profile gave; only written.
struct ProfileQualificationOutcome {
    std::string profile_id;
    std::string fqbn;
    std::optional<std::string> resolved_fqbn;
    std::string status;
    std::uint64_t duration_ms = 0;
    std::string message;
    std::optional<json::Value> evidence;

    friend bool operator==(const ProfileQualificationOutcome&, const ProfileQualificationOutcome&) = default;
};

// The result of qualify_board_profiles; only written.
struct BoardProfileQualificationResult {
    std::string board_id;
    std::string status;
    CoreCompatibilityReport core;
    std::vector<ProfileQualificationOutcome> profiles;
    BoardPassport passport;

    friend bool operator==(const BoardProfileQualificationResult&,
                           const BoardProfileQualificationResult&) = default;
};

// One successful compile or upload of a board ("board-success-history.v1.json").
struct Success {
    std::string board_package_id;
    std::string fqbn;  // the board's base FQBN
    std::string core_version;
    BoardSuccessOperation operation = BoardSuccessOperation::compile;
    std::string completed_at;

    friend bool operator==(const Success&, const Success&) = default;
};

// The board success history, written compact.
struct History {
    std::uint32_t schema_version = 0;
    std::vector<Success> records;

    friend bool operator==(const History&, const History&) = default;
};

const json::Record<BoardPassportIdentity>& json_record(json::Tag<BoardPassportIdentity>);
const json::Record<CoreIncompatibleSelector>& json_record(json::Tag<CoreIncompatibleSelector>);
const json::Record<ArduinoCoreRequirement>& json_record(json::Tag<ArduinoCoreRequirement>);
const json::Record<CoreCompatibilityWarning>& json_record(json::Tag<CoreCompatibilityWarning>);
const json::Record<CoreCompatibilityReport>& json_record(json::Tag<CoreCompatibilityReport>);
const json::Record<BoardPassportProfile>& json_record(json::Tag<BoardPassportProfile>);
const json::Record<BoardPassport>& json_record(json::Tag<BoardPassport>);
const json::Record<ProfileQualificationOutcome>& json_record(json::Tag<ProfileQualificationOutcome>);
const json::Record<BoardProfileQualificationResult>& json_record(json::Tag<BoardProfileQualificationResult>);
const json::Record<Success>& json_record(json::Tag<Success>);
const json::Record<History>& json_record(json::Tag<History>);

}  // namespace zarn::app::records
