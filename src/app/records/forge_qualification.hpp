#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/projects/state_documents/operations.hpp"
#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace zarn::app::records {

using projects::state_documents::ForgePerformanceOperation;

// The Forge qualification documents as read (the store writes its own documents). Every record
// refuses members it does not define, so a document with a comment member fails to read; the
// schema ids, versions and digests are the store's checks.

// A fast build profile.
enum class ForgePerformanceProfile { portable_fast, quick_fast, shared_fast, native_relink_compile_only };

// One A/B measurement of a candidate profile against the native build.
struct ForgePerformanceEvidence {
    ForgePerformanceOperation operation = ForgePerformanceOperation::compile;
    ForgePerformanceProfile candidate_profile = ForgePerformanceProfile::portable_fast;
    std::string host_identity_sha256;
    std::string sample_set_sha256;
    std::uint32_t samples_per_lane = 0;
    std::uint64_t native_fresh_median_ms = 0;
    std::uint64_t candidate_fresh_median_ms = 0;
    std::uint64_t native_repeat_median_ms = 0;
    std::uint64_t candidate_repeat_median_ms = 0;
    std::uint64_t native_fresh_p95_ms = 0;
    std::uint64_t candidate_fresh_p95_ms = 0;
    std::uint64_t native_repeat_p95_ms = 0;
    std::uint64_t candidate_repeat_p95_ms = 0;
    std::uint32_t native_fresh_cv_basis_points = 0;
    std::uint32_t candidate_fresh_cv_basis_points = 0;
    std::uint32_t native_repeat_cv_basis_points = 0;
    std::uint32_t candidate_repeat_cv_basis_points = 0;
    bool artifact_equivalent = false;
    bool resource_equivalent = false;
    std::string evidence_sha256;
    std::string artifact_set_sha256;

    friend bool operator==(const ForgePerformanceEvidence&, const ForgePerformanceEvidence&) = default;
};

struct BuiltinQualificationTarget {
    std::string canonical_fqbn;
    std::string core_version;
    std::string toolchain_key;  // "vendor|architecture|core version|<64 hex digits>"
    std::vector<ForgePerformanceEvidence> performance_ab;

    friend bool operator==(const BuiltinQualificationTarget&, const BuiltinQualificationTarget&) = default;
};

// The built-in qualification matrix the program carries.
struct BuiltinQualificationManifest {
    std::uint32_t schema_version = 0;
    std::string engine_id;
    std::string contract_id;
    std::string arduino_cli_version;
    std::string host_os;
    std::string host_arch;
    std::vector<BuiltinQualificationTarget> targets;

    friend bool operator==(const BuiltinQualificationManifest&,
                           const BuiltinQualificationManifest&) = default;
};

// "certificate.json" of a local performance qualification.
struct LocalPerformanceCertificate {
    std::string schema_id;
    std::uint32_t schema_version = 0;
    std::string candidate_sha256;
    std::string report_sha256;
    std::string artifact_manifest_sha256;

    friend bool operator==(const LocalPerformanceCertificate&, const LocalPerformanceCertificate&) = default;
};

// "certificate.json" of a NativeRelink qualification; its profile is plain text here.
struct LocalNativeRelinkCertificate {
    std::string schema_id;
    std::uint32_t schema_version = 0;
    std::string candidate_profile;
    std::string evidence_sha256;
    std::string report_sha256;

    friend bool operator==(const LocalNativeRelinkCertificate&,
                           const LocalNativeRelinkCertificate&) = default;
};

struct LocalArtifactEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;

    friend bool operator==(const LocalArtifactEntry&, const LocalArtifactEntry&) = default;
};

// "artifact-manifest.json" of a qualification.
struct LocalArtifactSetManifest {
    std::string schema_id;
    std::uint32_t schema_version = 0;
    std::vector<LocalArtifactEntry> artifacts;

    friend bool operator==(const LocalArtifactSetManifest&, const LocalArtifactSetManifest&) = default;
};

struct PortableToolchainMigrationEntry {
    std::string fqbn;
    std::string core_version;
    std::string portable_toolchain_key;
    std::string evidence_toolchain_key;

    friend bool operator==(const PortableToolchainMigrationEntry&,
                           const PortableToolchainMigrationEntry&) = default;
};

// The portable toolchain migration index the program carries.
struct PortableToolchainMigrationIndex {
    std::string schema_id;
    std::uint32_t schema_version = 0;
    std::string identity_schema;
    std::vector<PortableToolchainMigrationEntry> entries;

    friend bool operator==(const PortableToolchainMigrationIndex&,
                           const PortableToolchainMigrationIndex&) = default;
};

const json::Enumeration<ForgePerformanceProfile>& json_enumeration(json::Tag<ForgePerformanceProfile>);
const json::Record<ForgePerformanceEvidence>& json_record(json::Tag<ForgePerformanceEvidence>);
const json::Record<BuiltinQualificationTarget>& json_record(json::Tag<BuiltinQualificationTarget>);
const json::Record<BuiltinQualificationManifest>& json_record(json::Tag<BuiltinQualificationManifest>);
const json::Record<LocalPerformanceCertificate>& json_record(json::Tag<LocalPerformanceCertificate>);
const json::Record<LocalNativeRelinkCertificate>& json_record(json::Tag<LocalNativeRelinkCertificate>);
const json::Record<LocalArtifactEntry>& json_record(json::Tag<LocalArtifactEntry>);
const json::Record<LocalArtifactSetManifest>& json_record(json::Tag<LocalArtifactSetManifest>);
const json::Record<PortableToolchainMigrationEntry>& json_record(json::Tag<PortableToolchainMigrationEntry>);
const json::Record<PortableToolchainMigrationIndex>& json_record(json::Tag<PortableToolchainMigrationIndex>);

// The operation and profile of a parsed "candidate.json" when they form a pair a local
// qualification may cover ("compile" with "portable-fast" or "quick-fast", "upload-ready" with
// "quick-fast" or "shared-fast"); none for a missing or unreadable member or any other pair.
std::optional<std::pair<ForgePerformanceOperation, ForgePerformanceProfile>> forge_candidate_pair(
    const json::Object& candidate);

}  // namespace zarn::app::records
