#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/records/recovery_drafts.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects::state_stores {

using records::ProjectRecoveryBaseline;

// The fingerprint of a project as saved on disk: one SHA-256 over the project file, or over the
// project files at the top level of a folder project, with the latest modification time and the
// total size of what was hashed. Also fixes the canonical path and the identity a draft is filed
// under: the trimmed `project_id`, else "path-sha256:" and the drafts storage key of the path.
// A file that changes while it is read fails the baseline; the caller may ask again.
Result<ProjectRecoveryBaseline> compute_project_disk_baseline(std::string_view project_path,
                                                              const std::optional<std::string>& project_id);

}  // namespace zarn::app::projects::state_stores
