#pragma once

#include <filesystem>
#include <optional>

#include "base/error/error.hpp"
#include "engine/backends/linux_worker/worker_reuse.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"

// The opt-in back end "linux-worker-v1": a release compile handed to an already installed Linux worker
// (a Docker container, a WSL distribution or a bubblewrap sandbox on this host) whose official Arduino
// CLI builds it; the firmware it exports is proven by the host before anything is published.
namespace zarn::engine::backends::linux_worker {

struct LinuxWorkerInputs {
    const orchestrator::CompileRequest* request = nullptr;
    const pipeline::BuildScope* scope = nullptr;
    std::filesystem::path builds_root;  // "ZARN_Builds" below the private temporary root
    bool clean = false;                 // the board's force-rebuild markers exist
    WorkerResultMemory* memory = nullptr;
};

// None when no configuration file is given, it does not take the board, or the worker or the host's
// toolchain is not ready or not qualified: the compile then goes on natively. Once the worker may
// have compiled, every failure (a cancellation too) fails the compile without a native retry.
Result<std::optional<orchestrator::CompileOutcome>> run_linux_worker_build(
    orchestrator::BuildEventSink& sink, const LinuxWorkerInputs& inputs,
    const std::optional<std::filesystem::path>& config_file);

}  // namespace zarn::engine::backends::linux_worker
