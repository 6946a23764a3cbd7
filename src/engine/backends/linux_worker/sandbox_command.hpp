#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::engine::backends::linux_worker {

// Where the sandboxed worker sees what: the installation read-only at "/lab" but for its build folders
// "/lab/product-builds", and the stage folder, the run's exchange with the host, at its worker stage
// folder.
struct SandboxLayout {
    std::filesystem::path worker_root;   // host folder of the installation
    std::filesystem::path stage_folder;  // host folder of this run's exchange
    std::string worker_stage;            // "/tmp/zarn-product-" followed by the request identity
};

// A bubblewrap command that runs `program_and_arguments` in the box every build uses (see
// `platform::process::box_arguments`) with a cleared environment and the binds of `layout`.
Result<platform::process::ProcessCommand> sandbox_command(
    const std::filesystem::path& bwrap, const SandboxLayout& layout,
    const std::vector<std::string>& program_and_arguments);

}  // namespace zarn::engine::backends::linux_worker
