#include "engine/orchestrator/compile_request/compile_request.hpp"

namespace zarn::engine::orchestrator {

std::string_view compile_profile_text(CompileProfileKind profile) {
    switch (profile) {
        case CompileProfileKind::quick_fast:
            return "quick-fast";
        case CompileProfileKind::shared_fast:
            return "shared-fast";
        case CompileProfileKind::portable_fast:
            return "portable-fast";
        case CompileProfileKind::release:
            break;
    }
    return "release";
}

void log_to_both(BuildEventSink& sink, build_services::BoundedBuildLog& log, std::string_view line) {
    sink.log_line(line);
    build_services::append_bounded_log(log, line);
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

}  // namespace zarn::engine::orchestrator
