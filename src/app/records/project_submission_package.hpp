/*
 * Carries a project submission from the export request to the results in plain value types that
 * hold no logic beyond comparison. The request names the source scope and the optional documents,
 * the manifest describes the package from within, and the export result and the inspection report
 * on the finished package. The later records share the source scope, the summary and the network
 * and upload flags, so a change to one of these touches several types. The functions at the end
 * hand out the JSON description of each type, chosen by a tag argument.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/projects/state_documents/project_submission.hpp"
#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace zarn::app::records {

using projects::state_documents::ProjectSubmissionFileRecord;
using projects::state_documents::ProjectSubmissionFileRole;
using projects::state_documents::ProjectSubmissionSummary;

// The records of a project submission package besides the manifest's summary and file entries:
// the export request, the manifest "zarn-project-package.json" and the export and inspection
// results. Every record refuses unknown members; optional members are written as null.

// How much of the user's source a submission package holds.
enum class ProjectSourceScope { no_source, editable_project, generated_source, editable_and_generated };

// The producer of a package.
struct GeneratedBy {
    std::string product;    // "Zarn Desktop"
    std::string version;    // the program's version
    std::string component;  // "project-submission-exporter"

    // The manifest and the inspection hold a GeneratedBy, so their own defaulted comparisons would
    // be deleted if this one went away.
    friend bool operator==(const GeneratedBy&, const GeneratedBy&) = default;
};

struct ProjectSubmissionExportRequest {
    std::string output_path;
    // An unfilled request asks for no source and acknowledges nothing; both members still have to
    // be present when a request is read from JSON.
    ProjectSourceScope source_scope = ProjectSourceScope::no_source;
    bool source_disclosure_acknowledged = false;
    // Null is a valid report but an absent one is not: a document without the member is refused
    // with "missing field".
    json::Value report;  // the UI's acceptance report, any JSON value (null too)
    std::optional<std::string> workspace_json;
    std::optional<std::string> generated_source;
    std::optional<std::string> zarn_lock;  // the dependency lock document
    bool include_build_evidence = false;

    friend bool operator==(const ProjectSubmissionExportRequest&,
                           const ProjectSubmissionExportRequest&) = default;
};

// The manifest starts out with this version, while the two result records start at 0, so a result
// nobody filled in does not look like version 1.
inline constexpr std::uint32_t k_project_package_schema_version = 1;

// "zarn-project-package.json"; every member is required on reading.
struct ProjectSubmissionManifest {
    std::uint32_t schema_version = k_project_package_schema_version;
    std::string format;  // "zarn-project-package"
    std::string kind;    // "project-submission"
    GeneratedBy generated_by;
    std::string generated_at;
    ProjectSourceScope source_scope = ProjectSourceScope::no_source;
    bool source_disclosure_acknowledged = false;
    bool network_used = false;
    bool upload_performed = false;
    ProjectSubmissionSummary summary;
    // The comparison below goes through the vector in order, so two manifests with the same files
    // in another order are not equal.
    std::vector<ProjectSubmissionFileRecord> files;

    friend bool operator==(const ProjectSubmissionManifest&, const ProjectSubmissionManifest&) = default;
};

struct ProjectSubmissionExportResult {
    std::string output_path;
    std::string package_file_name;
    std::string package_sha256;
    std::uint32_t schema_version = 0;
    std::uint64_t included_files = 0;
    ProjectSourceScope source_scope = ProjectSourceScope::no_source;
    bool has_dependency_lock = false;
    bool has_build_evidence = false;
    ProjectSubmissionSummary summary;
    bool integrity_verified = false;
    bool publisher_identity_verified = false;
    std::string authenticity_message;
    bool network_used = false;
    bool upload_performed = false;

    friend bool operator==(const ProjectSubmissionExportResult&,
                           const ProjectSubmissionExportResult&) = default;
};

struct ProjectSubmissionInspection {
    // Every flag of an inspection starts out false, so validity and verification have to be set
    // explicitly.
    bool valid = false;
    std::uint32_t schema_version = 0;
    std::string format;
    std::string kind;
    GeneratedBy generated_by;
    std::string generated_at;
    std::string package_file_name;
    std::string package_sha256;
    std::uint64_t included_files = 0;
    ProjectSourceScope source_scope = ProjectSourceScope::no_source;
    bool source_disclosure_acknowledged = false;
    bool has_dependency_lock = false;
    bool has_build_evidence = false;
    ProjectSubmissionSummary summary;
    bool integrity_verified = false;
    bool publisher_identity_verified = false;
    std::string authenticity_message;
    bool network_used = false;
    bool upload_performed = false;

    friend bool operator==(const ProjectSubmissionInspection&, const ProjectSubmissionInspection&) = default;
};

// The overloads differ only in the tag's type. They live in the namespace of the records, where
// argument-dependent lookup finds them through the tag's template argument.
const json::Enumeration<ProjectSourceScope>& json_enumeration(json::Tag<ProjectSourceScope>);
const json::Record<GeneratedBy>& json_record(json::Tag<GeneratedBy>);
const json::Record<ProjectSubmissionExportRequest>& json_record(json::Tag<ProjectSubmissionExportRequest>);
const json::Record<ProjectSubmissionManifest>& json_record(json::Tag<ProjectSubmissionManifest>);
const json::Record<ProjectSubmissionExportResult>& json_record(json::Tag<ProjectSubmissionExportResult>);
const json::Record<ProjectSubmissionInspection>& json_record(json::Tag<ProjectSubmissionInspection>);

}  // namespace zarn::app::records
