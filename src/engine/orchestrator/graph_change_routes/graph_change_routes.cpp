#include "engine/orchestrator/graph_change_routes/graph_change_routes.hpp"

#include <string>
#include <variant>

#include <fmt/format.h>

#include "engine/native_relink/avr/state_files.hpp"
#include "engine/orchestrator/graph_change_routes/graph_transition_gate.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"

namespace zarn::engine::orchestrator::graph_change_routes {

namespace {

bool is_avr_board(std::string_view fqbn) {
    return fqbn.size() >= 12 && fqbn.starts_with("arduino:avr:");
}

// Include headers or the preprocessor fingerprint changed: a library change the transition could
// absorb. A change of library sources alone is left to the Arduino CLI.
bool graph_transition_tried(const CompileRequest& request, const exact_match::AttemptFacts& facts) {
    return is_avr_board(request.fqbn) &&
           (!facts.added_include_headers.empty() || facts.include_headers_removed ||
            facts.preprocessor_dependency_changed);
}

// Logs what the compile goes on with, or fails it where no automatic fallback is safe.
Result<void> act_on_outcome(BuildEventSink& sink, const GraphTransitionOutcome& outcome,
                            bool& clean_fallback) {
    if (const auto* missed = std::get_if<GraphTransitionCleanMiss>(&outcome)) {
        const std::string kind =
            missed->kind ? fmt::format(" ({})", native_relink::code_name(*missed->kind)) : std::string();
        sink.log_line(fmt::format(
            "[DIAG] NativeRelinkGraphTransition clean miss{}: {}; using certified CoreSeed/native CLI "
            "fallback.\n",
            kind, missed->message));
    } else if (const auto* dirty = std::get_if<GraphTransitionDirtyFallback>(&outcome)) {
        if (!dirty->cleaned) {
            return fail(
                "NativeRelinkGraphTransition retained an uncleared dirty build; marker={}. Automatic Arduino "
                "CLI fallback is blocked. Use the explicit cache-reset action for this exact build.",
                dirty->marker.string());
        }
        clean_fallback = true;
        sink.log_line(
            "[INFO] Fast dependency change could not be reused safely; rebuilding once with Arduino CLI to "
            "establish a complete dependency baseline.\n");
        if (pipeline::fast_relink_debug_enabled()) {
            sink.log_line(fmt::format(
                "[DIAG] NativeRelinkGraphTransition dirty fallback ({}): {}; marker={}.\n",
                native_relink::code_name(dirty->error.code), dirty->error.detail, dirty->marker.string()));
        }
    } else if (const auto* untrusted = std::get_if<GraphTransitionUntrustedMarker>(&outcome)) {
        return fail(
            "NativeRelink graph transition blocked by untrusted marker ({}): {}; marker={}. Use explicit "
            "cache reset.",
            native_relink::code_name(untrusted->error.code), untrusted->error.detail,
            untrusted->marker.string());
    } else if (const auto* cancelled = std::get_if<GraphTransitionCancelled>(&outcome)) {
        return fail("ZARN_BUILD_CANCELED: NativeRelink graph transition cancelled: {} (cleaned={})",
                    cancelled->message, cancelled->cleaned ? "true" : "false");
    }
    return {};
}

}  // namespace

Result<release_core_seed_route::StagedSeed> run_graph_change_routes(const GraphChangeRoutesInput& input,
                                                                    exact_match::AttemptFacts& facts,
                                                                    bool& clean_fallback) {
    BuildEventSink& sink = input.sink;
    const CompileRequest& request = input.request;
    const RunLayout& layout = input.run.layout;
    if (graph_transition_tried(request, facts)) {
        ZARN_TRY(act_on_outcome(sink,
                                gate_avr_graph_transition({request, input.run, input.attempt, input.scope}),
                                clean_fallback));
    }
    // The baseline describes the old graph; a failed removal is caught by the next capture's checks.
    (void)native_relink::avr::remove_state_file_pair(layout.native_relink_manifest,
                                                     layout.native_relink_source_backup);
    return release_core_seed_route::run_release_core_seed_route(sink, request, input.run, facts);
}

}  // namespace zarn::engine::orchestrator::graph_change_routes
