#pragma once

// The parts of one compile request, shared by the files that hold them: the preparation
// (compile_preparation.cpp), the attempts with their repairs (compile_attempts.cpp) and the answer with
// what it leaves for later compiles (compile_answer.cpp); compile_request.cpp runs them in order. Not
// for use outside this folder.

#include "app/compile/compile_command/compile_request.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/accel/cache_budget/cache_budget.hpp"
#include "app/accel/compile_lock/compile_lock.hpp"
#include "app/accel/compile_state/compile_accel_settings.hpp"
#include "app/accel/compile_state/compile_metrics.hpp"
#include "app/accel/compile_state/prewarm_hotset.hpp"
#include "app/accel/prewarm/prewarm.hpp"
#include "app/accel/prewarm_boards/prewarm_boards.hpp"
#include "app/boards/board_lookups.hpp"
#include "app/boards/passport_commands.hpp"
#include "app/compile/artifact_check/artifact_check.hpp"
#include "app/compile/build_log/build_log.hpp"
#include "app/compile/compile_command/compile_report.hpp"
#include "app/compile/compile_command/feedback_capture.hpp"
#include "app/compile/compile_evidence/compile_evidence.hpp"
#include "app/compile/foreground_guard/foreground_guard.hpp"
#include "app/compile/input_filters/input_filters.hpp"
#include "app/compile/link_conflicts/link_conflicts.hpp"
#include "app/compile/sketch_aliases/sketch_aliases.hpp"
#include "app/compile/source_map/source_map.hpp"
#include "app/compile/target_proof/target_proof.hpp"
#include "app/forge/qualification_store/local_qualification.hpp"
#include "app/forge/qualification_store/native_relink_certificate.hpp"
#include "app/forge/route_decision/native_relink_adapter.hpp"
#include "app/forge/route_decision/route_decision.hpp"
#include "app/libraries/library_commands.hpp"
#include "app/observation/linker_map/linker_map.hpp"
#include "app/records/board_packages.hpp"
#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "base/log/app_logger.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "engine/libraries/missing_header.hpp"
#include "engine/libraries/resolution_pipeline.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/compile_worker/compile_worker.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/processes/foreground_builds.hpp"

namespace zarn::app::compile::request_run {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using engine::build_services::CompileProfileKind;
using engine::orchestrator::CompileOutcome;

// What the request's flags mean for this run.
struct RunFlags {
    bool quiet = false;          // silent or qualification: no run id, no events, the short result
    bool phase_markers = false;  // qualification: "[ZARNQ-PHASE]" lines on standard output
    bool controlled_probe = false;
    bool candidate = false;  // an AI candidate: see CompileRequestBody::expected_core_version
};

inline RunFlags run_flags(const CompileRequestBody& request) {
    return RunFlags{.quiet = is_quiet(request),
                    .phase_markers = request.qualification.value_or(false),
                    .controlled_probe = request.qualification_decision.probe.has_value(),
                    .candidate = request.expected_core_version.has_value()};
}

inline void print_phase(const RunFlags& flags, std::string_view phase) {
    if (flags.phase_markers) {
        fmt::print("[ZARNQ-PHASE] {}\n", phase);
        std::fflush(stdout);
    }
}

inline std::uint64_t whole_ms(Clock::duration duration) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

inline double whole_seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// One line to the build log, with its line feed.
template <class... Args>
void log_line(const CompileEventSink& sink, fmt::format_string<Args...> format, Args&&... args) {
    sink.emit_compile_log_line(fmt::format(format, std::forward<Args>(args)...) + "\n");
}

// Everything the preparation settled that the attempts and the result read.
struct PreparedCompile {
    RunFlags flags;
    Clock::time_point total_start;
    engine::sysroot::Sysroot sysroot;
    fs::path temp_root;
    // The board as the build targets it: the request's board with its options checked.
    engine::fqbn::BoardTarget target;
    // The certified board package whose own libraries the sketch may use; none for a plain board.
    std::optional<std::string> board_package_scope;
    std::uint32_t jobs = 1;
    std::uint64_t cache_limit_mb = 0;
    // Where the board's compiler finds headers before any library; none when it could not be asked.
    std::shared_ptr<const engine::libraries::CompilerSearch> compiler_search;
    engine::libraries::LibraryResolution libraries;
    std::string cli_version;
    TargetLease lease;
    std::string build_signature;
    forge::FastBuildContractDecision decision;
    CompileProfileKind profile = CompileProfileKind::release;
    // The evidence hash of the target's NativeRelink certificate, for a compile the user started.
    std::optional<forge::InstalledCoreArchiveIdentity> esp32_archive;
    std::optional<std::string> certificate_context;
    bool esp32_mirror_verified = false;
    engine::pipeline::NativeRelinkAccess native_relink_access;
    CompilePhaseDurations durations;
    std::optional<std::string> source_map;
    const engine::pipeline::ProjectCacheGeneration* first_project_generation = nullptr;
};

// The run's registration, its log record and its sinks: alive until the body returns.
struct RunResources {
    std::optional<engine::processes::ForegroundBuildRegistration> registration;
    SharedSketchAliasTracker tracker;
    SharedBuildLogObservation observation = std::make_shared<runtime::PoisonMutex<BuildLogObservation>>();
};

// A finished attempt's outcome, or the neutral answer of a silent compile that stepped aside.
struct AttemptsEnd {
    std::optional<CompileOutcome> outcome;  // none: skipped
    Clock::duration compile_time{};
    std::optional<engine::pipeline::ResourceBoardIdentity> board_identity;
};

// The recognition snapshot of a run, told from the build folder while the compile makes its result and
// its records: the build folder does not change after the attempts.
struct PendingRecognition {
    std::string run_id;
    std::future<std::optional<observation::RecognitionSnapshot>> snapshot;
};

// A toolchain lease as taken, with the time it took.
struct TakenLease {
    Result<TargetLease> lease;
    Clock::duration time{};
};

// A compile's run for `target` before its libraries, identity and route. Every compile starts from it,
// and so does the first compile's box made ahead of it, so that the box is made for the run that takes it.
PreparedCompile new_compile_run(RunFlags flags, engine::sysroot::Sysroot sysroot, fs::path temp_root,
                                engine::fqbn::BoardTarget target,
                                const accel::CompileAccelSettings& settings);

// What follows the libraries, for every compile and for the first compile's box alike: the CLI's version,
// the lease, the build signature, the route and the profile, with their lines in the build log.
Result<void> settle_compile_run(dispatch::CommandContext& context, const CompileRequestBody& request,
                                PreparedCompile& run, TakenLease lease, const CompileEventSink& sink);

// From the guards to the hand-over: toolchain root, board, libraries, identity, signature, route and
// profile. Writes the build log's preparation lines.
Result<PreparedCompile> prepare_compile(dispatch::CommandContext& context, CompileServices& services,
                                        const engine::pipeline::BuildScope& scope,
                                        const CompileRequestBody& request, const CompileEventSink& sink,
                                        RunFlags flags, Clock::time_point total_start);

// The library stage's request for this compile, reading `code` and `sources` of the sketch.
engine::libraries::LibraryRequest library_request(const CompileRequestBody& request, const PreparedCompile& run,
                                                  std::string code, const engine::libraries::SourceFiles* sources);

// The sketch's libraries as they are installed now.
engine::libraries::LibraryResolution resolve_run_libraries(
    dispatch::CommandContext& context, CompileServices& services, const engine::pipeline::BuildScope& scope,
    const CompileRequestBody& request, const PreparedCompile& run, const CompileEventSink& sink);

// The build signature names the library folders, so it follows the resolution.
std::string run_build_signature(const PreparedCompile& run);

engine::orchestrator::CompileRequest orchestrator_request(const CompileRequestBody& request,
                                                          const PreparedCompile& run);

Result<AttemptsEnd> run_attempts(dispatch::CommandContext& context, CompileServices& services,
                                 const engine::pipeline::BuildScope& scope, const CompileRequestBody& request,
                                 PreparedCompile& run, const CompileEventSink& sink,
                                 const RunResources& resources);

Result<std::string> compile_result(const CompileRequestBody& request, PreparedCompile& run,
                                   const CompileEventSink& sink, const RunResources& resources,
                                   const AttemptsEnd& end, Clock::time_point compile_phase_start);

std::optional<PendingRecognition> start_recognition(CompileServices& services,
                                                    const CompileRequestBody& request,
                                                    const PreparedCompile& run, const AttemptsEnd& end);

// Hands the result to `ready`, then writes what the compile leaves for later ones; none of it changes
// the result or can fail the compile. The board success is saved after the answer and the windows are
// told once it is kept; the metric's readers wait on the records gate, held from before the answer.
void answer_then_record(dispatch::CommandContext& context, const CompileRequestBody& request,
                        const PreparedCompile& run, const AttemptsEnd& end, const Result<std::string>& result,
                        const CompileResultReady& ready);

}  // namespace zarn::app::compile::request_run
