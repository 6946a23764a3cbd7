#include "engine/orchestrator/relink_companion/relink_companion.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/orchestrator/arduino_cli_compile/cli_output.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"

namespace zarn::engine::orchestrator::relink_companion {

std::optional<std::string> check_final_target_identity(const CompileRequest& request, const PreparedRun& run,
                                                       std::string_view core_changed) {
    if (auto valid = pipeline::revalidate_toolchain_identity(request.toolchain_lease, request.sysroot.root,
                                                             request.fqbn);
        !valid) {
        return valid.error().message;
    }
    if (!pipeline::core_cache::has_core_cache_identity(run.layout.build_folder,
                                                       run.flags.expected_core_identity)) {
        return std::string(core_changed);
    }
    return std::nullopt;
}

CompileOutcome relinked_outcome(BuildEventSink& sink, const PreparedRun& run,
                                const std::vector<std::string>& route_lines,
                                const native_relink::avr::TransactionResult& result,
                                std::uint64_t warning_count) {
    // The page sees every line; the kept log may be cut.
    build_services::BoundedBuildLog log =
        build_services::new_bounded_build_log(k_compile_log_limit, k_compile_log_head);
    const auto log_line = [&](std::string_view line) { log_to_both(sink, log, fmt::format("{}\n", line)); };
    for (const std::string& line : route_lines) {
        log_line(line);
    }
    for (const std::string* output : {&result.size_text, &result.tool_log}) {
        if (!text::trim_white_space(*output).empty()) {
            build_services::append_bounded_log(log, *output);
            for (const std::string_view line : text::split_log_lines(*output)) {
                sink.log_line(fmt::format("{}\n", line));
            }
        }
    }
    for (const std::string& line : result.size_summary) {
        log_line(line);
    }
    log_line(fmt::format("[DIAG] Compile evidence: warning_count={}", warning_count));
    return CompileOutcome{run.layout.build_folder, build_services::take_bounded_log(std::move(log))};
}

}  // namespace zarn::engine::orchestrator::relink_companion
