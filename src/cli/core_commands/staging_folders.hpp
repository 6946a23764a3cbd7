#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::cli {

// Installs unpack and removals move folders below the data root's "tmp". Each such folder is named
// "<kind>-<process id>-<random hex>", so that a later run can tell a folder whose process is gone
// (killed during an install) from one that a running process still works in.
Result<std::string> staging_folder_name(std::string_view kind);

// Removes the folders of "tmp" that an ended process left: install and removal folders and the
// extractor's hidden folders inside them, by name only. Links and other files are left alone, and
// nothing is followed.
void sweep_abandoned_staging(const std::filesystem::path& tmp);

}  // namespace zarn::cli
