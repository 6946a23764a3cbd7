#pragma once

#include <filesystem>
#include <optional>

#include "base/error/error.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"

// The opt-in V9 back end: a release compile handed to an external incremental engine, whose firmware
// the host proves and exports itself before anything is published.
namespace zarn::engine::backends::v9 {

struct NativeGraphInputs {
    const orchestrator::CompileRequest* request = nullptr;
    const pipeline::BuildScope* scope = nullptr;
    std::filesystem::path builds_root;  // "ZARN_Builds" below the private temporary root
    bool force_clean = false;           // the board's force-rebuild markers exist
};

// None when the configuration file is not given, is disabled, does not take the board, or the engine
// safely turns the build down; the compile then goes on with its own routes. Any other problem fails
// the compile: there is no fallback after an engine or verification error.
Result<std::optional<orchestrator::CompileOutcome>> run_native_graph_build(
    orchestrator::BuildEventSink& sink, const NativeGraphInputs& inputs,
    const std::optional<std::filesystem::path>& config_file);

}  // namespace zarn::engine::backends::v9
