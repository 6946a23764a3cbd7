#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/build_cancel.hpp"

// What the worker may compile, sealed on the host: folder inventories by SHA-256 and the archive of
// exactly the sketch and library files the request names.
namespace zarn::engine::backends::linux_worker {

// Relative path (with "/") to the lower-case SHA-256 of the file, in path order.
using Inventory = std::map<std::string, std::string>;

// Every file below `folder`, skipping ".git", "__pycache__", "*.pyc" and, when asked, "installed.json".
// A link anywhere fails, so nothing outside the folder can enter an inventory.
Result<Inventory> hash_resource_tree(const std::filesystem::path& folder, bool skip_installed_json);

struct WorkerInputs {
    Inventory files;                     // archive member to SHA-256, the sketch included
    std::vector<std::string> libraries;  // the library prefixes inside the archive, in the given order
};

// Writes the archive: the sketch as "source/sketch/sketch.ino", then each library's files below
// "libraries/<its number>/<its folder name>". A file that changes between its inventory and its
// archiving fails the step, and so does the build's cancellation, looked at before each library.
Result<WorkerInputs> write_worker_inputs(const std::filesystem::path& archive, std::string_view sketch,
                                         const std::vector<std::filesystem::path>& library_folders,
                                         const build_services::BuildContext& build);

}  // namespace zarn::engine::backends::linux_worker
