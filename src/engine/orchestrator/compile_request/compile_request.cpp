/*
 * Gives each compile profile its text name, with every value outside the three fast ones reading
 * as "release", and copies a build's log line first to the live sink and then to the bounded route
 * log.
 */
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

}  // namespace zarn::engine::orchestrator
