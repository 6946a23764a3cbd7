#pragma once

#include <filesystem>
#include <optional>

#include "base/error/error.hpp"
#include "engine/backends/linux_worker/worker_reuse.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"

namespace zarn::engine::orchestrator {

// Offers an unlocked release compile to the opt-in back ends named by their environment variables,
// once and before the orchestrator's own routes: the V9 engine first, then, for a build without
// project files, the Linux worker. None when both decline; a firmware folder when one built it (the
// board's force-rebuild markers are then gone); an error ends the compile without a fallback. The
// worker is offered the build only with the process's memory of its results.
Result<std::optional<CompileOutcome>> offer_optional_backends(
    BuildEventSink& sink, const CompileRequest& request, const pipeline::BuildScope& scope,
    const std::filesystem::path& temp_root, backends::linux_worker::WorkerResultMemory* worker_results);

}  // namespace zarn::engine::orchestrator
