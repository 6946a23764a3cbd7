#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/codec.hpp"

namespace zarn::app::projects::state_documents {

// The records of a project submission package's manifest ("zarn-project-package.json"). Both
// refuse unknown members, and the reader checks no relation between members.

// The fixed digest of one submission package: its manifest's `summary`. Equal summaries are equal
// member by member; the package inspection compares the stored one with one derived afresh.
struct ProjectSubmissionSummary {
    std::string project_name;
    std::uint64_t block_count = 0;
    std::string workspace_sha256;
    std::string generated_code_sha256;
    std::string board_name;
    std::string board_id;
    std::string board_package_id;
    std::string fqbn;
    std::string core_id;
    std::optional<std::string> core_version;
    std::string compile_state;
    std::optional<std::string> compile_recorded_at;
    std::optional<std::uint64_t> flash_used_bytes;
    std::optional<std::uint64_t> flash_total_bytes;
    std::optional<std::uint64_t> ram_used_bytes;
    std::optional<std::uint64_t> ram_total_bytes;
    bool dependency_lock_available = false;
    std::optional<std::string> dependency_lock_sha256;
    std::uint64_t dependency_count = 0;
    bool dependencies_all_versioned = false;
    std::string hardware_state;
    std::optional<std::string> hardware_chip;
    std::optional<std::uint64_t> hardware_flash_bytes;
    std::optional<std::uint64_t> hardware_psram_bytes;
    std::uint64_t checkpoint_count = 0;
    std::string health_summary;
    std::uint64_t health_pass_count = 0;
    std::uint64_t health_warning_count = 0;
    std::uint64_t health_error_count = 0;
    std::uint64_t health_info_count = 0;

    friend bool operator==(const ProjectSubmissionSummary&, const ProjectSubmissionSummary&) = default;
};

// What a package entry is; the export gives each role one entry path.
enum class ProjectSubmissionFileRole {
    acceptance_report,  // "report/project-acceptance.json"
    printable_report,   // "report/project-acceptance.html"
    editable_project,   // "project/workspace.json"
    generated_source,   // "source/generated.ino"
    dependency_lock,    // "environment/zarn.lock"
    build_evidence,     // "evidence/build-summary.json"
};

// One element of the manifest's `files`.
struct ProjectSubmissionFileRecord {
    std::string path;  // inside the package, forward slashes
    ProjectSubmissionFileRole role = ProjectSubmissionFileRole::acceptance_report;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
    bool redacted = false;

    friend bool operator==(const ProjectSubmissionFileRecord&, const ProjectSubmissionFileRecord&) = default;
};

const json::Record<ProjectSubmissionSummary>& json_record(json::Tag<ProjectSubmissionSummary>);
const json::Enumeration<ProjectSubmissionFileRole>& json_enumeration(json::Tag<ProjectSubmissionFileRole>);
const json::Record<ProjectSubmissionFileRecord>& json_record(json::Tag<ProjectSubmissionFileRecord>);

}  // namespace zarn::app::projects::state_documents
