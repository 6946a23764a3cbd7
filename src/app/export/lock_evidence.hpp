#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/projects/state_documents/project_submission.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::exports {

// One locked dependency as a lock and an acceptance report are compared.
struct LockDependencyIdentity {
    std::string name;
    std::optional<std::string> version;
    std::string content_sha256;

    friend auto operator<=>(const LockDependencyIdentity&, const LockDependencyIdentity&) = default;
};

// The three readers of one dependency entry; `index` counts from 0.
Result<LockDependencyIdentity> read_report_dependency_entry(const json::Value& entry, std::size_t index);
Result<LockDependencyIdentity> recheck_lock_dependency_entry(const json::Value& entry, std::size_t index);
// Also yields the redacted entry that goes into the package: no member names a local place.
Result<json::Value> redact_lock_dependency_entry(const json::Value& entry,
                                                 std::vector<LockDependencyIdentity>& identities);

// The report's `dependencies.entries`, sorted.
Result<std::vector<LockDependencyIdentity>> read_report_lock_dependencies(const json::Value& report);

// "environment/zarn.lock": the project lock, proved to be the one the report describes, without paths.
Result<std::string> embed_redacted_lock(std::string_view lock_text,
                                        const projects::state_documents::ProjectSubmissionSummary& summary,
                                        const json::Value& report);
// Checks a packaged redacted lock against the summary and the report.
Result<void> recheck_package_lock(std::string_view bytes,
                                  const projects::state_documents::ProjectSubmissionSummary& summary,
                                  const json::Value& report);

// "evidence/build-summary.json": the report's evidence sections with the target and fingerprints.
Result<std::string> summarize_build_evidence(
    const json::Value& report, const projects::state_documents::ProjectSubmissionSummary& summary);

}  // namespace zarn::app::exports
