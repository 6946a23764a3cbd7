#pragma once

#include <chrono>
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

// What one short worker command left: its status and its output (each stream's first 64 KiB).
struct WorkerOutput {
    platform::process::ExitStatus status;
    std::string standard_output;
    std::string standard_error;
};

// Runs the command for one operation and waits at most `limit`: past it the command's tree is killed
// and the step fails with "Linux worker transport timeout". The status is the caller's to judge.
Result<WorkerOutput> run_worker_transport_with_timeout(const Config& config,
                                                       const std::vector<std::string>& operation,
                                                       std::chrono::seconds limit);

// The same for a command made already (the WSL launcher's own list query).
Result<WorkerOutput> run_with_time_limit(platform::process::ProcessCommand command,
                                         std::chrono::seconds limit);

// Whether the configured WSL distribution is registered (and running, unless a cold start is allowed)
// and answers with its installation in place. Nothing is installed or registered.
Result<void> check_wsl_worker_ready(const Config& config);

// A stream's first `limit` bytes; the rest is read and dropped so the writer never blocks.
std::string read_worker_stderr_text(const platform::process::Fd& stream, std::size_t limit = 65536);

// Standard output line by line with "\n" endings, kept while the text is shorter than `limit` bytes.
Result<std::string> read_worker_stdout_lines(const platform::process::Fd& stream, std::size_t limit = 65536);

}  // namespace zarn::engine::backends::linux_worker
