#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/backend_config.hpp"
#include "platform/process/child_process.hpp"

// How each operation on the Linux worker becomes one launcher command. Operations are written in the
// Docker client's argument form; the WSL launcher receives a translation of the few forms known
// here and nothing else.
namespace zarn::engine::backends::linux_worker {

using documents::linux_backend::Config;

// Whether the configured worker may be used at all: launcher, identifiers, root and targets.
Result<void> check_worker_scope(const Config& config);

// The bare launcher without arguments: no Docker endpoint or context from the environment applies.
platform::process::ProcessCommand launcher_command(const Config& config);

// The launcher command for one operation, or why the operation is not allowed.
Result<platform::process::ProcessCommand> worker_transport_command(const Config& config,
                                                                   const std::vector<std::string>& operation);

// A local drive path ("D:\a\b", also with the verbatim prefix) as WSL mounts it ("/mnt/d/a/b").
Result<std::string> wsl_transfer_path(std::string_view local_path);

// The WSL launcher's list output, written in UTF-16 or UTF-8, as UTF-8 text.
std::string decode_wsl_list_output(std::string_view bytes);

}  // namespace zarn::engine::backends::linux_worker
