#pragma once

#include <filesystem>
#include <string_view>

#include "base/error/error.hpp"

// The two Python programs the Linux worker runs, carried as text: the worker script holds the SHA-256
// of the compile-through helper it accepts.
namespace zarn::engine::backends::linux_worker {

std::string_view product_worker_script();
std::string_view process_tree_script();

// Writes "product_worker.py" and "process_tree.py" into the stage folder, byte for byte.
Result<void> write_worker_scripts(const std::filesystem::path& stage_folder);

}  // namespace zarn::engine::backends::linux_worker
