/*
 * Turns a changed dependency graph into either finished firmware or a starting point for the
 * Arduino CLI. The gate is asked for one outcome variant: a completed transition goes through
 * commit_transition and ends the attempt, while the others go through act_on_outcome, which lets
 * the compile go on or fails it. Only when it goes on, or when no transition was tried, is the old
 * state file pair removed and the seed route run. That order keeps a blocked or cancelled attempt
 * from reaching the removal or the seed route. The clean_fallback reference carries one extra fact
 * to the caller: an unfinished transition was cleaned up and a full rebuild follows.
 */
#include "engine/orchestrator/graph_change_routes/graph_change_routes.hpp"

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/time/elapsed.hpp"
#include "engine/native_relink/avr/state_files.hpp"
#include "engine/orchestrator/graph_change_routes/graph_transition_gate.hpp"
#include "engine/orchestrator/relink_companion/relink_companion.hpp"
#include "engine/pipeline/build_output/size_report.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"

namespace zarn::engine::orchestrator::graph_change_routes {

namespace {

using Clock = std::chrono::steady_clock;

// Include headers or the preprocessor fingerprint changed: a library change the transition could
// absorb. A change of library sources alone is left to the Arduino CLI.
bool graph_transition_tried(const CompileRequest& request, const exact_match::AttemptFacts& facts) {
    // One of the three facts is enough, but only on an AVR board. One added header gives true; if
    // only library sources changed, all three are false and the caller goes straight to the state
    // file removal and the seed route.
    return request.board.is_avr() && (!facts.added_include_headers.empty() || facts.include_headers_removed ||
                                      facts.preprocessor_dependency_changed);
}

// Logs what the compile goes on with, or fails it where no automatic fallback is safe.
Result<void> act_on_outcome(BuildEventSink& sink, const GraphTransitionOutcome& outcome,
                            bool& clean_fallback) {
    // GraphTransitionSkipped matches no branch, so an ineligible request goes on without a log
    // line. The caller handles GraphTransitionCompleted before it calls this.
    if (const auto* missed = std::get_if<GraphTransitionCleanMiss>(&outcome)) {
        // A miss built from a plain message carries no code, so the line reads "clean miss: ..."
        // instead of "clean miss (code): ...".
        const std::string kind =
            missed->kind ? fmt::format(" ({})", native_relink::code_name(*missed->kind)) : std::string();
        sink.log_line(fmt::format(
            "[DIAG] NativeRelinkGraphTransition clean miss{}: {}; using certified CoreSeed/native CLI "
            "fallback.\n",
            kind, missed->message));
    } else if (const auto* dirty = std::get_if<GraphTransitionDirtyFallback>(&outcome)) {
        // Objects of the broken transition may still be in the build folder, so the compile fails
        // here, before clean_fallback is set.
        if (!dirty->cleaned) {
            return fail(
                "NativeRelinkGraphTransition retained an uncleared dirty build; marker={}. Automatic Arduino "
                "CLI fallback is blocked. Use the explicit cache-reset action for this exact build.",
                dirty->marker.string());
        }
        // Set in this branch alone. A clean miss leaves the caller's value as it was, since the
        // build folder was not touched.
        clean_fallback = true;
        sink.log_line(
            "[INFO] Fast dependency change could not be reused safely; rebuilding once with Arduino CLI to "
            "establish a complete dependency baseline.\n");
        // The user gets the plain line above in either case; the error code and marker path are
        // added only when relink debugging is on.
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
        // A cancellation fails the compile even when the folder was cleaned, so a cancelled
        // request does not slide into a full Arduino CLI build.
        return fail("ZARN_BUILD_CANCELED: NativeRelink graph transition cancelled: {} (cleaned={})",
                    cancelled->message, cancelled->cleaned ? "true" : "false");
    }
    // Reached for a skipped gate, a clean miss and a dirty build that was cleaned.
    return {};
}

// The source backup and then the build metadata of the transitioned build: the metadata goes last,
// so that an exact reuse never names firmware whose companion records are incomplete.
Result<CompileOutcome> commit_transition(BuildEventSink& sink, const GraphChangeRoutesInput& input,
                                         const GraphTransitionCompleted& completed,
                                         Clock::time_point route_start) {
    const auto companion_start = Clock::now();
    const CompileRequest& request = input.request;
    const PreparedRun& run = input.run;
    const native_relink::avr::TransactionResult& result = completed.result;
    // Counted once from the tool log, so that the companion record and the returned outcome carry
    // the same number.
    const std::uint64_t warnings = pipeline::count_compiler_warnings(result.tool_log);
    const documents::NativeRelinkManifest& next = result.next.manifest;
    // The signatures and the toolchain key come from the manifest the transaction has just
    // produced, not from the old baseline. If this fails, the function returns before progress
    // reaches 100 and no outcome is reported.
    ZARN_TRY(relink_companion::commit_relink_companion(
        request, run,
        {"graph-transition", result.size_summary, warnings, next.dependency_content_signature, next.toolchain_key,
         next.build_signature, "graph-transition companion identity changed after atomic commit"}));
    sink.progress(100.0F, "NativeRelink AVR dependency graph updated");
    const native_relink::avr::TransactionTimes& t = result.times;
    // The companion and request-total times are read while this list is built, so they include the
    // commit above. The request total starts before the gate and therefore also covers prepare and
    // the transaction: its parts are not to be added on top.
    const std::vector<std::string> lines = {
        "[INFO] NativeRelinkGraphTransition v1: compiled the current sketch and complete selected AVR "
        "library "
        "graph; removed library objects were excluded.",
        "[ZARN_BUILD_MODE] native-relink-graph-transition",
        fmt::format("[INFO] NativeRelink authorization: {}",
                    pipeline::native_relink_access_mode_name(request.native_relink_access.mode)),
        fmt::format("[Timing DIAG] NativeRelink graph-transition eligibility={}ms compile={}ms lto-link={}ms "
                    "objcopy={}ms size={}ms commit={}ms total={}ms",
                    t.eligibility, t.compile, t.link, t.objcopy, t.size, t.commit, t.total),
        fmt::format("[Timing DIAG] NativeRelink graph-transition wrapper prepare={}ms props={}ms({}) "
                    "companion={}ms request-total={}ms",
                    completed.prepare_ms, completed.properties_ms,
                    completed.properties_from_cache ? "cache-hit" : "fresh",
                    time::elapsed_milliseconds(companion_start), time::elapsed_milliseconds(route_start)),
    };
    return relink_companion::relinked_outcome(sink, run, lines, result, warnings);
}

}  // namespace

Result<GraphChangeRoutesEnd> run_graph_change_routes(const GraphChangeRoutesInput& input,
                                                     exact_match::AttemptFacts& facts, bool& clean_fallback) {
    BuildEventSink& sink = input.sink;
    const CompileRequest& request = input.request;
    const RunLayout& layout = input.run.layout;
    if (graph_transition_tried(request, facts)) {
        // Taken before the gate, so that the logged request total includes the eligibility checks
        // and the preparation.
        const auto route_start = Clock::now();
        const GraphTransitionOutcome outcome =
            gate_avr_graph_transition({request, input.run, input.attempt, input.scope});
        // Returns before the removal below, because the state file pair now belongs to the new
        // graph and must stay for the next relink.
        if (const auto* completed = std::get_if<GraphTransitionCompleted>(&outcome)) {
            return commit_transition(sink, input, *completed, route_start);
        }
        // An error returns from here, so neither the removal nor the seed route runs for an
        // uncleared build, an untrusted marker or a cancellation.
        ZARN_TRY(act_on_outcome(sink, outcome, clean_fallback));
    }
    // The baseline describes the old graph; a failed removal is caught by the next capture's checks.
    (void)native_relink::avr::remove_state_file_pair(layout.native_relink_manifest,
                                                     layout.native_relink_source_backup);
    return release_core_seed_route::run_release_core_seed_route(sink, request, input.run, facts);
}

}  // namespace zarn::engine::orchestrator::graph_change_routes
