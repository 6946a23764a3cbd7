#pragma once

// One compile through `run_compile_pipeline` on a compile worker, its lines and progress dropped, for the
// benches that time whole compiles. Gives up on a failed compile.

#include <string_view>

#include "bench/bench_support.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"

namespace zarn::bench {

class QuietSink final : public engine::orchestrator::BuildEventSink {
public:
    void log_line(std::string_view) override {}
    void progress(float, std::string_view) override {}
};

inline engine::orchestrator::CompileOutcome compile_quietly(const engine::orchestrator::CompileRequest& request,
                                                            const engine::orchestrator::CompileHost& host) {
    namespace orchestrator = engine::orchestrator;
    auto built = engine::pipeline::spawn_compile_worker(
        QuietSink(), request, engine::pipeline::BuildScope{},
        [&host](QuietSink& sink, const orchestrator::CompileRequest& run_request,
                const engine::pipeline::CompileWorkerContext& context) {
            return orchestrator::run_compile_pipeline(sink, run_request, context, host);
        });
    if (!built) {
        give_up(built.error().message);
    }
    return *std::move(built);
}

}  // namespace zarn::bench
