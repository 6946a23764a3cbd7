#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/projects/state_documents/last_working_version.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects::last_working_version {

// A version found for a project and proved intact.
struct FoundVersion {
    std::filesystem::path folder;
    state_documents::LastWorkingVersion record;
};

// Nothing when the version folder holds exactly what `record` describes: its texts, the lock file,
// every dependency snapshot, the upload manifest and every firmware file; otherwise the first
// difference found.
Result<void> verify_last_working_version(const std::filesystem::path& folder,
                                         const state_documents::LastWorkingVersion& record);

// The newest version of the project below `store_root` that reads and verifies; none when there is
// none. Unusable versions are skipped silently; only a blank path or an unlistable folder fail.
Result<std::optional<FoundVersion>> read_last_working_version_metadata(
    const std::filesystem::path& store_root, std::string_view project_path);

// What a locked rebuild builds from: the verified record, one snapshot folder per locked dependency in
// lock order, and the key naming the rebuild's isolated cache.
struct LockedRebuildInputs {
    state_documents::LastWorkingVersion version_record;
    std::vector<std::filesystem::path> library_roots;
    std::string clean_build_key;
};

// The project's verified version turned into rebuild inputs; a missing dependency snapshot folder is
// refused, so a rebuild never falls back to whatever library is installed now.
Result<LockedRebuildInputs> load_last_working_version_for_rebuild(const std::filesystem::path& store_root,
                                                                  std::string_view project_path);

// Removes every version of the project, staging folders included; a project without versions is fine.
Result<void> delete_last_working_versions(const std::filesystem::path& store_root,
                                          std::string_view project_path);

}  // namespace zarn::app::projects::last_working_version
