#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "app/compile/sketch_aliases/sketch_aliases.hpp"
#include "app/upload/upload_run/upload_sink.hpp"
#include "base/error/error.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"

namespace zarn::engine::backends::linux_worker {
class WorkerResultMemory;
}

namespace zarn::app::upload {

// One compile attempt of an upload.
struct UploadCompileJob {
    engine::orchestrator::CompileRequest request;
    UploadSink sink;
    // Where a compile error text goes through alias detection.
    arduino_client::streaming::EventEmitter emit;
    compile::SharedSketchAliasTracker tracker;
    engine::build_services::SharedBuildCancelHandle cancel;
    // The caller's scope (project sources and identity); the run's cancellation is added to it.
    engine::pipeline::BuildScope scope;
    std::filesystem::path temp_root;
    // Names the attempt in the timing lines: "quick-fast-upload", "shared-fast", "release-native" or
    // "release-fallback".
    std::string label;
    // What the Linux build worker proved in earlier compiles; none: the worker is not offered the build.
    engine::backends::linux_worker::WorkerResultMemory* worker_results = nullptr;
};

// Runs the compile like every foreground build (board guard, compile locks, running warm-ups stopped)
// on its own compile worker, waiting for the board while watching the run's cancellation. Once the
// compile ran, two timing lines follow in the sink: the lock wait and the compile phase.
Result<engine::orchestrator::CompileOutcome> wait_upload_compile_lock(accel::CompileAccelState& state,
                                                                      const UploadCompileJob& job);

// "[Timing] Upload compile lock wait (<label>): 0.0s\n" and the compile phase line, seconds with one
// decimal; the wait is what the compile phase leaves of the total.
std::array<std::string, 2> upload_compile_timing_lines(std::string_view label,
                                                       std::chrono::steady_clock::duration total,
                                                       std::chrono::steady_clock::duration compile);

}  // namespace zarn::app::upload
