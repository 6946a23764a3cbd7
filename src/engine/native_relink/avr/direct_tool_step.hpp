#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "engine/build_services/build_cancel.hpp"
#include "engine/native_relink/avr/command_rules.hpp"

// One toolchain program of a NativeRelink transaction, run without a shell or the Arduino CLI: its
// program resolved inside the managed tool roots, its arguments passed as they are.
namespace zarn::engine::native_relink::avr {

// Both streams of a program that exited with status 0.
struct DirectToolOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Cancelled when the transaction's flag or the build is cancelled.
GateResult<void> native_relink_cancelled(const std::atomic<bool>& cancel_flag,
                                         const build_services::BuildContext& context);

// The argument list as the system receives it: the resolved program first, verbatim prefixes removed.
GateResult<Arguments> prepare_direct_command(const Arguments& tokens, const Paths& tool_roots);

// Runs the program in `working_directory` inside the build's cancellation scope. A cancellation before
// the start or after the end wins over the exit status.
GateResult<DirectToolOutput> run_direct_tool_step(const Arguments& tokens,
                                                  const std::filesystem::path& working_directory,
                                                  const Paths& tool_roots,
                                                  const std::atomic<bool>& cancel_flag,
                                                  const build_services::BuildContext& context);

}  // namespace zarn::engine::native_relink::avr
