#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error/error.hpp"
#include "engine/processes/install_state.hpp"
#include "engine/processes/truncated_output.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::arduino_client::streaming {

// What one Arduino CLI run left: both streams, each cut to its budget, and the exit code with the status
// it came from. A non-zero code is the caller's to judge.
struct CliRunOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::uint32_t exit_code = 0;
    platform::process::ExitStatus status = {};
};

// One prepared run: the command (program, arguments, extra environment), the label that names it in
// failure texts, the budgets of both streams and the kind under which the registry keeps it.
struct CliRun {
    platform::process::ProcessCommand command;
    std::string label;
    std::size_t stdout_budget = engine::processes::k_stdout_budget;
    std::size_t stderr_budget = engine::processes::k_stderr_budget;
    engine::processes::InstallProcessKind kind = engine::processes::InstallProcessKind::cli_command;
};

// The exit code a status stands for; a child ended by a signal counts as 128 plus the signal.
std::uint32_t exit_code_of(const platform::process::ExitStatus& status);

// Runs the command to its end as a registered install child (refused once shutdown began), reading both
// streams on their own threads within their budgets. Blocks the calling thread.
Result<CliRunOutput> run_arduino_cli_streaming(const std::shared_ptr<engine::processes::InstallState>& state,
                                               CliRun run);

// "board details -b <fqbn> --format json" with the given configuration, as a registered run.
Result<CliRunOutput> board_details_task(const std::filesystem::path& cli, const std::filesystem::path& config,
                                        std::string_view fqbn,
                                        const std::shared_ptr<engine::processes::InstallState>& state);

}  // namespace zarn::arduino_client::streaming
