#include "engine/orchestrator/graph_change_routes/graph_change_routes.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "engine/native_relink/avr/state_files.hpp"
#include "engine/orchestrator/native_relink_baselines/native_relink_baselines.hpp"
#include "engine/pipeline/avr_release_baseline/avr_release_baseline.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/graph_transition/graph_library_admission.hpp"
#include "engine/pipeline/graph_transition/next_dependency_graph.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/pipeline/native_relink_manifests/manifest_readers.hpp"
#include "engine/pipeline/release_core_seed_step/release_core_seed_step.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"

namespace zarn::engine::orchestrator::graph_change_routes {

namespace {

using build_services::CompileProfileKind;
using pipeline::NativeRelinkAccessMode;

bool is_avr_board(std::string_view fqbn) {
    return fqbn.size() >= 12 && fqbn.starts_with("arduino:avr:");
}

bool release_unlocked(const CompileRequest& request) {
    return request.profile == CompileProfileKind::release && !request.locked;
}

// Include headers or the preprocessor fingerprint changed: a library change the transition could
// absorb. A change of library sources alone is left to the Arduino CLI.
bool graph_transition_tried(const CompileRequest& request, const exact_match::AttemptFacts& facts) {
    return is_avr_board(request.fqbn) &&
           (!facts.added_include_headers.empty() || facts.include_headers_removed ||
            facts.preprocessor_dependency_changed);
}

// The libraries the new graph would be built with, chosen without the Arduino CLI.
Result<std::vector<std::filesystem::path>> admitted_library_roots(const CompileRequest& request,
                                                                  const PreparedRun& run) {
    auto platform =
        pipeline::release_core_seed_step::resolve_installed_platform_root(request.sysroot.root, request.fqbn);
    if (!platform) {
        return fail("NativeRelink graph transition cannot resolve the AVR platform root");
    }
    const documents::NativeRelinkIncludeManifest includes =
        pipeline::current_include_manifest(run.code.dependency_probe);
    return pipeline::graph_transition::graph_transition_library_check(
        {*std::move(platform), run.libraries, &includes, run.code.normalized});
}

// The graph transition's answer: none when it does not apply, else why it missed. Only a certified
// baseline with its prior evidence, a library graph chosen as the Arduino CLI would choose it and a
// next compilation database made from the retained one may move to another library graph. The
// transition transaction itself is not part of this build, so an admitted request misses with that
// reason.
std::optional<std::string> graph_transition_miss(const CompileRequest& request, const PreparedRun& run,
                                                 std::uint64_t attempt) {
    if (!release_unlocked(request) ||
        request.native_relink_access.mode != NativeRelinkAccessMode::certified ||
        !pipeline::is_avr_native_relink_candidate(
            native_relink_baselines::route_gate_input(request, run, attempt)) ||
        !pipeline::core_cache::has_core_cache_identity(run.layout.build_folder,
                                                       run.flags.expected_core_identity)) {
        return std::nullopt;
    }
    if (auto prior = pipeline::read_graph_transition_prior_evidence(run.layout.native_relink_manifest);
        !prior) {
        return prior.error().message;
    }
    auto admitted = admitted_library_roots(request, run);
    if (!admitted) {
        return admitted.error().message;
    }
    if (auto next = pipeline::graph_transition::read_graph_transition_next_graph(
            run.layout.build_folder, run.layout.native_relink_manifest, *admitted);
        !next) {
        return next.error().message;
    }
    return "NativeRelink graph transition is not available in this build";
}

}  // namespace

Result<release_core_seed_route::StagedSeed> run_graph_change_routes(BuildEventSink& sink,
                                                                    const CompileRequest& request,
                                                                    const PreparedRun& run, std::uint64_t attempt,
                                                                    exact_match::AttemptFacts& facts) {
    const RunLayout& layout = run.layout;
    if (graph_transition_tried(request, facts)) {
        if (const auto miss = graph_transition_miss(request, run, attempt)) {
            sink.log_line(fmt::format(
                "[DIAG] NativeRelinkGraphTransition clean miss: {}; using certified CoreSeed/native CLI "
                "fallback.\n",
                *miss));
        }
    }
    // The baseline describes the old graph; a failed removal is caught by the next capture's checks.
    (void)native_relink::avr::remove_state_file_pair(layout.native_relink_manifest,
                                                     layout.native_relink_source_backup);
    return release_core_seed_route::run_release_core_seed_route(sink, request, run, facts);
}

}  // namespace zarn::engine::orchestrator::graph_change_routes
