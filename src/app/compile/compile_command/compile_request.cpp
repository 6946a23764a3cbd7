/*
 * Runs one compile from request to answer, and warms up ahead of time what a first compile would
 * otherwise have to make. A compile takes its guards first, then registers, prepares, runs its
 * attempts and answers; writing kept records and trimming the cache come after the answer. The
 * warm-up resolves the board and leases its toolchain by the same calls in both of its steps, and
 * gives up quietly where one fails. Compiles and warm-ups meet in the locks of `CompileAccelState`
 * and in the one library context that `CompileServices` makes under its mutex.
 */
#include "app/compile/compile_command/compile_request.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "app/compile/compile_command/compile_run.hpp"
#include "engine/processes/build_activity.hpp"

namespace zarn::app::compile {

using namespace request_run;

namespace {

// The build folder of `target`'s compiles, held as a warm-up of the board holds it: none while a compile,
// a warm-up or cache maintenance holds it, since the box's maker never waits behind a whole build.
struct BoardFolderHold {
    std::shared_lock<runtime::FairSharedMutex> packages;
    std::shared_lock<runtime::FairSharedMutex> build;
    std::shared_lock<runtime::FairSharedMutex> compiles;
    // Must stay declared before `board_held`: members are destroyed in reverse order, so the lock
    // lets go while this pointer still keeps its mutex alive.
    std::shared_ptr<runtime::FairSharedMutex> board;
    std::unique_lock<runtime::FairSharedMutex> board_held;
};

// Tries each lock once and never waits. The three process-wide locks are taken shared, so holders
// for different boards can coexist, and the board's own lock is taken exclusively. On a failure
// the locks already taken are released as `hold` goes out of scope.
std::optional<BoardFolderHold> try_hold_board_folder(accel::CompileAccelState& state,
                                                     const engine::fqbn::BoardTarget& target) {
    BoardFolderHold hold{.packages = std::shared_lock(state.package_gate, std::try_to_lock),
                         .build = std::shared_lock(state.build_lock, std::try_to_lock),
                         .compiles = std::shared_lock(state.compile_lock, std::try_to_lock),
                         .board = nullptr,
                         .board_held = {}};
    if (!hold.packages.owns_lock() || !hold.build.owns_lock() || !hold.compiles.owns_lock()) {
        return std::nullopt;
    }
    // Looked up only once the shared locks are held. The key comes from the board target, so two
    // targets with the same key compete for one lock.
    hold.board = accel::board_compile_lock(state, engine::processes::board_compile_key(target));
    hold.board_held = std::unique_lock(*hold.board, std::try_to_lock);
    if (!hold.board_held.owns_lock()) {
        return std::nullopt;
    }
    return hold;
}

// The box of the CLI that a compile for `target` would start, made now: that compile as it runs for a
// sketch using no library, with the settings, route and profile it would take under `lease`.
void make_first_compile_box(dispatch::CommandContext& context, CompileServices& services,
                            const engine::sysroot::Sysroot& sysroot, const engine::fqbn::BoardTarget& target,
                            TargetLease lease) {
    accel::CompileAccelState& state = *context.compile_accel;
    // Given up before the run is settled when the folder is taken already; looked at again once settled.
    if (!try_hold_board_folder(state, target)) {
        return;
    }
    // Like the other early returns here, a missing temp root ends the attempt without a message:
    // the box is only a head start, and the caller is told nothing either way.
    const Result<fs::path> temp_root = context.paths.temp_root();
    if (!temp_root) {
        return;
    }
    PreparedCompile run =
        new_compile_run({}, sysroot, *temp_root, target, accel::load_compile_accel_settings(sysroot.root));
    const CompileRequestBody request;
    // Its lines go nowhere: no compile is running.
    const CompileEventSink silent(context.emit_event,
                                  std::make_shared<runtime::PoisonMutex<BuildLogObservation>>(), nullptr,
                                  CompileAudience::silent);
    // The lease moves into the run here, so it cannot be used again below this point.
    if (!settle_compile_run(context, request, run, TakenLease{std::move(lease)}, silent)) {
        return;
    }
    const engine::orchestrator::CompileHost host{run.temp_root, &services.first_project_generation(),
                                                 &services.worker_results()};
    const engine::orchestrator::CompileRequest compile = orchestrator_request(request, run);
    // The first check's hold was a temporary that ended with its condition, so nothing was held
    // while the run settled and another compile may have taken the folder since. This one is named
    // and lasts until the function returns, covering the making of the box.
    const std::optional<BoardFolderHold> held = try_hold_board_folder(state, target);
    if (!held) {
        return;
    }
    if (auto prepared = engine::orchestrator::prepare_first_compile_box(compile, host); !prepared) {
        log::warn("Could not make the first compile's box: {}", prepared.error().message);
    }
}

}  // namespace

// The mutex covers making and reading the pointer, not the use of the context behind the returned
// reference. Only the first call's arguments count: a later call with another toolchain root gets
// the context already made. The reference holds for as long as the services do, since no method
// replaces the context.
engine::libraries::LibraryContext& CompileServices::library_context(const fs::path& toolchain_root,
                                                                    const dispatch::ApplicationPaths& paths) {
    std::lock_guard lock(m_libraries_mutex);
    if (!m_libraries) {
        // A desktop data root that cannot be resolved is passed on as absent rather than as an
        // error, and the context stays without it for later calls too.
        const auto desktop_data = paths.desktop_data_root();
        m_libraries = engine::libraries::new_build_library_context(
            toolchain_root, desktop_data ? std::optional<fs::path>(*desktop_data) : std::nullopt);
    }
    return *m_libraries;
}

void CompileServices::keep_libraries(runtime::ThreadPool& pool, engine::libraries::LibraryRequest request) {
    // The pointer is copied under the mutex and used outside it, so the slow work on the pool
    // blocks no `library_context` call. The copy also gives the task a share in the context, which
    // must outlive the wait in the queue.
    std::shared_ptr<engine::libraries::LibraryContext> libraries;
    {
        std::lock_guard lock(m_libraries_mutex);
        libraries = m_libraries;
    }
    if (!libraries) {
        return;
    }
    pool.execute([libraries = std::move(libraries), request = std::move(request)] {
        // Offers are made before the write, so that what they add can be part of what is kept.
        engine::libraries::prepare_library_offers(*libraries, request);
        if (auto written = libraries->write_kept(); !written) {
            log::warn("Could not keep the library resolutions: {}", written.error().message);
        }
    });
}

// Loads kept records before the steps that can use them: digests and signatures first, then the
// finished resolutions, then the library offers. The board is resolved only afterwards, so a board
// that fails to resolve still leaves all of that loaded.
void CompileServices::prepare_first_compile(dispatch::CommandContext& context,
                                            const engine::sysroot::Sysroot& sysroot,
                                            const engine::fqbn::BoardTarget& board) {
    const dispatch::ApplicationPaths& paths = context.paths;
    if (sysroot.content_digests) {
        sysroot.content_digests->load();
    }
    if (sysroot.kept_signatures) {
        sysroot.kept_signatures->load();
    }
    engine::libraries::LibraryContext& libraries = library_context(sysroot.root, paths);
    libraries.kept_resolutions.load();
    // This prepares offers without resolving a sketch, hence the empty code and the absent search.
    // The board as given fills both `board` and `resolved`, because its resolved target is not
    // known until below.
    engine::libraries::prepare_library_offers(libraries,
                                              {.command = engine::libraries::LibraryCommand::compile,
                                               .board = board,
                                               .resolved = board,
                                               .board_key = {},
                                               .toolchain_root = sysroot.root,
                                               .sketch_code = {},
                                               .scope_sources = nullptr,
                                               .extra_library = std::nullopt,
                                               .phase_markers = engine::libraries::PhaseMarkers::off,
                                               .compiler_search = nullptr});
    // Resolved and leased as the compile does, so that it finds this search kept.
    const Result<engine::fqbn::BoardTarget> target = boards::resolve_target_board(context, board);
    if (!target) {
        return;
    }
    // The search's answer is dropped on purpose: the call is made for what `m_compiler_searches`
    // keeps under this toolchain identity. The lease lives to the end of the block and so spans
    // the search.
    if (auto lease = start_target_toolchain_lease(context.target_preproofs->cache, sysroot.root, *target)) {
        (void)m_compiler_searches.search_for(lease->lease.toolchain_identity, sysroot.root, *target);
    }
}

void CompileServices::prepare_first_compile_box(dispatch::CommandContext& context,
                                                const engine::sysroot::Sysroot& sysroot,
                                                const engine::fqbn::BoardTarget& board) {
    const Result<engine::fqbn::BoardTarget> target = boards::resolve_target_board(context, board);
    if (!target) {
        return;
    }
    if (auto lease = start_target_toolchain_lease(context.target_preproofs->cache, sysroot.root, *target)) {
        // The lease is handed over rather than copied, since the settled run takes it as a
        // compile's run would.
        make_first_compile_box(context, *this, sysroot, *target, std::move(*lease));
    }
}

// Never makes a context just to empty it. Holding the mutex throughout keeps this from running
// while `library_context` is still creating one.
void CompileServices::forget_library_resolutions() {
    std::lock_guard lock(m_libraries_mutex);
    if (m_libraries) {
        m_libraries->forget_resolutions();
    }
}

Result<std::string> run_compile_request(dispatch::CommandContext& context, CompileServices& services,
                                        const engine::pipeline::BuildScope& scope,
                                        const CompileRequestBody& request, const CompileResultReady& ready) {
    const RunFlags flags = run_flags(request);
    accel::CompileAccelState& accel_state = *context.compile_accel;
    // Held shared until the function returns, records and cache budget included. The foreground
    // guard after it is an optional so that it can be let go earlier, as the cache budget step
    // does.
    const std::shared_lock package_gate(accel_state.package_gate);
    std::optional<ForegroundBuildGuard> foreground_guard = acquire_foreground_build_guard(accel_state);
    print_phase(flags, "guards-acquired");

    RunResources resources;
    // Only a compile that is not quiet needs a run id and gets registered. For a quiet one
    // `registration` stays empty, which later leaves it without an alias tracker and gives the
    // sink no run id.
    if (!flags.quiet) {
        if (!request.run_id) {
            return fail(std::string(k_runid_required));
        }
        const std::string run_id = ZARN_TRY(engine::processes::normalize_build_run_id(*request.run_id));
        resources.registration.emplace(
            ZARN_TRY(engine::processes::register_foreground_build(context.foreground, run_id)));
    }
    // Ends once the result is known, before the answer.
    std::unique_ptr<FeedbackCapture> feedback =
        request.run_id
            ? begin_feedback_log_capture(context, *request.run_id, request.board.given, resources.observation)
            : nullptr;
    // Normalized before anything is prepared, so a source map that is refused ends the compile
    // early. It waits here until `run` exists to take it.
    std::optional<std::string> source_map =
        ZARN_TRY(normalize_compile_sourcemap(request.code, request.source_map_json));
    if (resources.registration && !flags.candidate) {
        const fs::path temp_root = ZARN_TRY(context.paths.temp_root());
        resources.tracker = std::make_shared<runtime::PoisonMutex<SketchAliasTracker>>(
            new_sketch_alias_tracker(resources.registration->run_id(), request.code,
                                     engine::pipeline::build_cache::build_cache_root(temp_root)));
    }
    const auto total_start = Clock::now();
    // Quiet is asked before candidate, so a request that is both is silent. The tracker passed
    // here is null for quiet and candidate compiles.
    const CompileEventSink sink(
        context.emit_event, resources.observation, resources.tracker,
        flags.quiet       ? CompileAudience::silent
        : flags.candidate ? CompileAudience::ai_candidate
                          : CompileAudience::foreground,
        resources.registration ? std::optional<std::string>(resources.registration->run_id()) : std::nullopt);

    PreparedCompile run =
        ZARN_TRY(prepare_compile(context, services, scope, request, sink, flags, total_start));
    run.source_map = std::move(source_map);

    const auto compile_phase_start = Clock::now();
    log_line(sink, "[Timing DIAG] compile_phase_start (from total_start): {}ms",
             whole_ms(compile_phase_start - total_start));
    const AttemptsEnd end = ZARN_TRY(run_attempts(context, services, scope, request, run, sink, resources));
    // No outcome is not an error: the caller gets a fixed, well-formed result document with empty
    // lists. Nothing below runs, so no records are kept and the feedback capture ends without
    // being marked as succeeded.
    if (!end.outcome) {
        return std::string(k_silent_skipped_result);
    }
    // Started before the result document is built and collected after it, so the two can overlap.
    // A failed result keeps no snapshot, nor does a recognition that yields none.
    std::optional<PendingRecognition> recognition = start_recognition(services, request, run, end);
    Result<std::string> result = compile_result(request, run, sink, resources, end, compile_phase_start);
    // The page observes the run's resources and may ask for its feedback report as soon as it has the
    // answer: both are kept first.
    if (result && recognition) {
        if (std::optional<observation::RecognitionSnapshot> snapshot = recognition->snapshot.get()) {
            services.recognition_snapshots().keep(recognition->run_id, std::move(*snapshot));
        }
    }
    // Success has to be marked before the reset, which ends the capture; a failed result goes
    // straight to the reset.
    if (result && feedback) {
        feedback->set_succeeded();
    }
    feedback.reset();
    // Failed and qualification compiles leave the cache budget alone, while a merely silent one is
    // still budgeted.
    const bool budgeted = result && !request.qualification.value_or(false);
    // Written before the answer: the build folder is the next compile's to clear once this one answered.
    std::optional<std::vector<accel::CacheCandidate>> candidates;
    if (budgeted) {
        candidates = accel::cache_candidates_for_build_path(end.outcome->build_path,
                                                            accel::cache_budget_roots(run.temp_root));
    }
    answer_then_record(context, request, run, end, result, ready);
    // The content digests, dependency signatures and library resolutions this compile kept serve the next
    // process of the data root: written once the compile answered, on another thread, so that neither this
    // answer nor the next compile waits on them.
    if (run.sysroot.content_digests) {
        // The task captures its own copy of the pointer because it may run after `run` is gone. A
        // failed write costs only a warning, as the answer has already been given.
        context.blocking_pool.execute([digests = run.sysroot.content_digests] {
            if (auto written = digests->write(); !written) {
                log::warn("Could not keep the files' content digests: {}", written.error().message);
            }
        });
    }
    if (run.sysroot.kept_signatures) {
        context.blocking_pool.execute([signatures = run.sysroot.kept_signatures] {
            if (auto written = signatures->write(); !written) {
                log::warn("Could not keep the build folders' dependency signatures: {}", written.error().message);
            }
        });
    }
    // Not tied to success: a compile that got this far with an error as its result still has its
    // resolutions kept, like the digests and signatures above.
    services.keep_libraries(context.blocking_pool, library_request(request, run, {}, nullptr));
    if (budgeted) {
        // `release_guard` refers to a local of this function, so it must be called before the
        // function returns and not from a task left on the pool. It frees the foreground guard
        // while the package gate is still held.
        accel::enforce_cache_budget(context.compile_accel, context.blocking_pool,
                                    accel::CacheBudgetRequest{
                                        .cache_limit_mb = run.cache_limit_mb,
                                        .build_dir = end.outcome->build_path,
                                        .temp_root = run.temp_root,
                                        .candidates = std::move(candidates),
                                        .release_guard = [&foreground_guard] { foreground_guard.reset(); },
                                    });
    }
    return result;
}

// An unset flag counts as false, so a request that sets neither is a foreground compile and one
// set flag is enough to make it quiet.
bool is_quiet(const CompileRequestBody& request) {
    return request.silent.value_or(false) || request.qualification.value_or(false);
}

}  // namespace zarn::app::compile
