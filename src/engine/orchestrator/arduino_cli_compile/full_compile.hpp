#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <variant>

#include "base/error/error.hpp"
#include "engine/orchestrator/arduino_cli_compile/cli_output.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/pipeline/compile_worker/compile_runtime.hpp"
#include "engine/release_core_seed/release_core_seed.hpp"

// One full `arduino-cli compile` of the run's sketch folder: the child, its streamed output, and the
// decision between success, one clean retry and failure.
namespace zarn::engine::orchestrator {

struct FullCompileInputs {
    const CompileRequest& request;
    const PreparedRun& run;
    std::uint64_t attempt = 0;  // 0 for the first attempt
    // A NativeRelink route already fell back to this clean compile: no corruption retry then.
    bool clean_fallback = false;
    bool esp32_link_capture = false;
    bool qualification_only = false;
    // The Release Core seed restored for this run: proved and its quarantine removed after the child.
    const release_core_seed::StagedReleaseCoreSeed* staged_seed = nullptr;
};

// What a successful compile hands to the post-build phase.
struct FullCompileSuccess {
    std::string pre_build_options;  // build.options.json before the run, empty when unreadable
    bool verbose = false;
    CompileOutputState output;
    std::uint64_t child_wall_ms = 0;
    // When the child began, on the clock file changes are stamped from.
    std::timespec child_started{};
};

// The attempt cleaned its cache and asks for one more.
struct FullCompileRetry {};

using FullCompileEnd = std::variant<FullCompileSuccess, FullCompileRetry>;

// Has the toolchain root's held boxes make the box the CLI of `inputs`' compile would start in, with the
// same command line and view, before the compile asks for it. Reads and changes what building that
// command line does (the library shim folder), nothing else of the build folder.
Result<void> prepare_full_compile_box(const FullCompileInputs& inputs);

// Runs the compile to its end. Fails with the cancellation error when the build was cancelled (after
// the child and its readers have ended), and with "Build failed:\n" and the compile log when the
// child failed and no retry applies.
Result<FullCompileEnd> run_full_arduino_cli_compile(BuildEventSink& sink, const FullCompileInputs& inputs,
                                                    const pipeline::BuildScope& scope,
                                                    pipeline::CompileRuntime& runtime);

}  // namespace zarn::engine::orchestrator
