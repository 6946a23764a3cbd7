#pragma once

#include "base/error/error.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"
#include "engine/pipeline/compile_worker/compile_worker.hpp"

namespace zarn::engine::orchestrator {

inline constexpr int k_attempt_limit = 2;

// Turns a compile request into firmware: the opening checks and folders, the cache repairs, then at
// most two attempts, each reusing an unchanged earlier build or running one build route, with a
// clean retry when the full compile finds a damaged cache. Runs on the compile's worker, inside its
// build scope; the sink receives the run's log lines and progress.
Result<CompileOutcome> run_compile_pipeline(BuildEventSink& sink, const CompileRequest& request,
                                            const pipeline::CompileWorkerContext& worker,
                                            const CompileHost& host);

// Makes, before a process's first compile, the box the CLI of a full compile of `request` with no project
// scope would start in: the same folders, command line and view as that compile's, so that it finds the
// box made. A compile whose inputs differ from these starts a box of its own, as it would without.
Result<void> prepare_first_compile_box(const CompileRequest& request, const CompileHost& host);

}  // namespace zarn::engine::orchestrator
