#pragma once

#include <filesystem>

#include "base/error/error.hpp"

namespace zarn::engine::sysroot {

// The newest version sub-folder of an installed platform or tool folder, by `compare_version_texts`
// ("1.8.10" over "1.8.6", "1.8.0" over "1.8"); the first of equal names is kept. Errors: "Cannot read
// <folder>" with the system's cause, "No version directories found".
Result<std::filesystem::path> newest_version_folder(const std::filesystem::path& folder);

}  // namespace zarn::engine::sysroot
