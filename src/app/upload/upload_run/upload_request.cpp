/*
 * Carries one upload from request to flashed board, or stops short with a preparation report.
 * Locks and guards come first; then port, board, toolchain lease and libraries are settled and
 * yield one build signature, which the compile, the artifact gate and the recheck before transport
 * share. The profile chain drives compile attempts through callbacks, while a port watch looks out
 * for a pulled board. One cancel handle links attempts, watch and transport. Success records, the
 * last working version and the cache trim follow a finished transport, so an earlier failure
 * leaves none of them.
 */
#include "app/upload/upload_run/upload_request.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "app/accel/cache_budget/cache_budget.hpp"
#include "app/accel/compile_state/compile_accel_settings.hpp"
#include "app/accel/compile_state/prewarm_hotset.hpp"
#include "app/accel/prewarm_boards/prewarm_boards.hpp"
#include "app/boards/board_lookups.hpp"
#include "app/boards/passport_commands.hpp"
#include "app/compile/build_log/build_log.hpp"
#include "app/compile/compile_command/compile_request.hpp"
#include "app/compile/compile_command/feedback_capture.hpp"
#include "app/compile/foreground_guard/foreground_guard.hpp"
#include "app/compile/source_map/source_map.hpp"
#include "app/compile/target_proof/target_proof.hpp"
#include "app/forge/route_decision/route_decision.hpp"
#include "app/observation/linker_map/linker_map.hpp"
#include "app/projects/last_working_version/capture.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "app/upload/artifact_gate/artifact_gate.hpp"
#include "app/upload/upload_run/profile_chain.hpp"
#include "app/upload/upload_run/upload_compile.hpp"
#include "app/upload/upload_run/upload_results.hpp"
#include "app/upload/upload_run/upload_sink.hpp"
#include "base/hash/sha256.hpp"
#include "base/log/app_logger.hpp"
#include "base/time/utc_time.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/libraries/library_context.hpp"
#include "engine/libraries/path_keys.hpp"
#include "engine/libraries/resolution_pipeline.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/processes/build_activity.hpp"
#include "engine/processes/foreground_builds.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "engine/uploader/upload_transport.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::upload {

namespace {

namespace fs = std::filesystem;
using engine::build_services::CompileProfileKind;
using engine::orchestrator::CompileOutcome;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Turns the polled cancel flag into a failure that ZARN_TRY can pass up. The place is appended to
// the shared prefix, so the text tells at which step the run stopped.
Result<void> cancel_check(const engine::build_services::BuildCancelHandle& cancel, std::string_view place) {
    if (engine::build_services::is_build_cancel_requested(cancel)) {
        return fail(fmt::format("{}{}", k_upload_cancelled_prefix, place));
    }
    return {};
}

// The libraries a compile of the sketch may use, found where a compile finds them, with the "[LibShim]"
// adjustments in the build log.
std::vector<fs::path> resolve_upload_libraries(const UploadServices& services, const UploadRequest& request,
                                               const std::optional<std::string>& board_package,
                                               const engine::fqbn::BoardTarget& board,
                                               const engine::fqbn::BoardTarget& resolved,
                                               const fs::path& root, const std::string& toolchain_identity,
                                               const engine::pipeline::BuildScope& scope, UploadSink& sink) {
    const auto desktop_root = services.context.paths.desktop_data_root();
    // A desktop data root that cannot be found is passed on as absent; it does not fail the upload
    // at this point.
    const auto libraries = engine::libraries::new_build_library_context(
        root, desktop_root ? std::optional<fs::path>(*desktop_root) : std::nullopt);
    // Held in a local because the request below takes a bare pointer to it, which must stay valid
    // until the libraries are resolved.
    const auto sources = engine::pipeline::current_compile_scope(scope);
    // Board and resolved target both go in. The key is the admitted board package's id if there is
    // one, otherwise the key derived from the board itself.
    engine::libraries::LibraryRequest library_request{
        .command = engine::libraries::LibraryCommand::upload,
        .board = board,
        .resolved = resolved,
        .board_key = board_package.value_or(engine::libraries::base_fqbn_key(board)),
        .toolchain_root = root,
        .sketch_code = request.code,
        .scope_sources = sources.get(),
        .extra_library = std::nullopt,
        .compiler_search =
            services.compile_services.compiler_searches().search_for(toolchain_identity, root, resolved),
    };
    const auto resolution = engine::libraries::resolve_sketch_libraries(
        *libraries, library_request,
        {.build_log = [&sink](std::string_view line) { sink.log_line(fmt::format("{}\n", line)); }});
    // The upload's own context ends here; its writing waits on nothing the board does.
    if (auto written = libraries->write_kept(); !written) {
        log::warn("Could not keep the library resolutions: {}", written.error().message);
    }
    return resolution.libraries;
}

std::optional<projects::last_working_version::DeviceEvidence> device_evidence(
    const std::optional<engine::uploader::Esp32ProbeReport>& probe) {
    // No probe report gives no evidence at all, which keeps "not measured" apart from a record
    // with empty fields.
    if (!probe) {
        return std::nullopt;
    }
    return projects::last_working_version::DeviceEvidence{.chip = probe->chip,
                                                          .revision = probe->revision,
                                                          .flash_bytes = probe->flash_bytes,
                                                          .psram_bytes = probe->psram_bytes};
}

// Keeps the uploaded version below the desktop data root; its id.
Result<std::string> capture_uploaded_version(const dispatch::CommandContext& context,
                                             records::LastWorkingVersionCapture capture,
                                             const projects::last_working_version::CaptureContext& facts) {
    // Two steps can fail here, finding the data root and writing the capture; either error goes
    // back to keep_uploaded_version, which turns it into a warning.
    const fs::path store = ZARN_TRY(context.paths.desktop_data_root()) /
                           projects::last_working_version::k_last_working_version_folder;
    return ZARN_TRY(
               projects::last_working_version::capture_last_working_version(store, std::move(capture), facts))
        .id;
}

// The Forge route decision of the exact target, with the "Build Engine" line it is logged as.
UploadRoute decide_upload_route(const fs::path& root, const engine::fqbn::BoardTarget& resolved,
                                const std::string& cli_version,
                                const engine::toolchain_identity::ToolchainIdentityLease& lease,
                                UploadSink& sink) {
    // The decision is asked for the installed Core and the leased toolchain identity, so it
    // applies to what this run will compile with and not to the board name alone.
    const forge::FastBuildContractDecision decision = forge::decide_fast_build_contract(
        {.fqbn = engine::fqbn::forge_board_text(resolved),
         .core_version = compile::installed_core_version_for_fqbn(root, resolved),
         .cli_version = cli_version,
         .toolchain_key = lease.toolchain_identity});
    const UploadRoute route = upload_route(decision);
    const std::string core = decision.platform && decision.core_version
                                 ? fmt::format("{}@{}", *decision.platform, *decision.core_version)
                                 : std::string("unknown");
    sink.log_line(fmt::format(
        "[INFO] Build Engine: zarn-forge/v1 decision={} source={} profile-plan={} core={} identity-source={} "
        "reasons={}\n",
        forge::forge_route_decision_text(decision.decision),
        forge::forge_decision_source_text(decision.source), upload_profile_plan(route), core,
        engine::toolchain_identity::identity_source_display_name(lease.identity_source),
        upload_reasons_json(route)));
    // This line just explains the choice. The route itself goes back to the caller, which hands it
    // to the profile chain.
    if (!route.any_fast()) {
        sink.log_line(
            "[INFO] Zarn Forge native upload route: this exact host/Core/toolchain/FQBN has no upload-ready "
            "A/B "
            "certificate for QuickFast or SharedFast; upload compilation uses unmodified Arduino CLI "
            "Release.\n");
    }
    return route;
}

// The board built and ran: both operations go into the board success history. A firmware uploaded
// without the memory probe is an instrumented one (a debug or trace run), no proof of the user's sketch.
// The board just flashed is the one most worth warming next, whatever it ran.
void record_uploaded_board(dispatch::CommandContext& context, const UploadRequest& request,
                           const engine::fqbn::BoardTarget& board, const engine::fqbn::BoardTarget& resolved,
                           const fs::path& root) {
    // Absent means true here, the same default that run_upload_request uses to allow the physical
    // Flash probe, so one setting steers both. Change the two together.
    if (request.probe_memory.value_or(true)) {
        const std::optional<std::string> core_version = compile::installed_core_version_for_fqbn(root, board);
        for (const auto operation :
             {records::BoardSuccessOperation::compile, records::BoardSuccessOperation::upload}) {
            // The entry goes under the board package's id, or under the FQBN as requested when no
            // package was named. An unknown Core version is recorded as absent and does not stop
            // the entry.
            boards::record_board_success(
                context, request.board_package_id.value_or(request.fqbn), board,
                core_version ? std::optional<std::string_view>(*core_version) : std::nullopt, operation);
        }
    }
    accel::record_hotset_event(*context.compile_accel, root, resolved, std::nullopt, std::nullopt, "upload");
    // The firmware is already on the board by now, so a failure to remember it is logged and goes
    // no further.
    if (auto remembered = accel::remember_active_board_for_prewarm(root, resolved); !remembered) {
        log::warn("[AUTO PREWARM] Could not remember {} for prewarm: {}", resolved.text(),
                  remembered.error().message);
    }
}

// Keeps the uploaded version as the last working one. A failed capture never fails the upload: the board
// runs the new firmware either way, and the result says why nothing was kept.
void keep_uploaded_version(const dispatch::CommandContext& context, records::LastWorkingVersionCapture capture,
                           const projects::last_working_version::CaptureContext& facts, UploadResult& result,
                           UploadSink& sink) {
    // Fills one of two result fields: baseline_id when the version was kept, baseline_failure when
    // it was not. The caller passes a result with neither set, so the structured answer can tell
    // the cases apart.
    auto captured = capture_uploaded_version(context, std::move(capture), facts);
    if (captured) {
        result.baseline_id = std::move(*captured);
        return;
    }
    result.baseline_failure = std::move(captured).error().message;
    sink.log_line(fmt::format("[WARN] 本次上传成功，但‘上一个可用版本’保存失败：{}\n", *result.baseline_failure));
}

// The build signature of the firmware the upload is to flash.
std::string upload_build_signature(const engine::fqbn::BoardTarget& resolved, const std::string& cli_version,
                                   const engine::toolchain_identity::ToolchainIdentityLease& lease,
                                   const std::vector<fs::path>& libraries) {
    // These are the same paths, in the same order, that the compile request carries. If the two
    // lists differed, the signature would describe another build than the one compiled.
    std::vector<std::string> library_texts;
    for (const fs::path& library : libraries) {
        library_texts.push_back(library.string());
    }
    return engine::build_services::compute_fast_build_signature(resolved, cli_version, lease.toolchain_identity,
                                                                library_texts);
}

// The built firmware's source map is kept and its memory summary logged before anything is flashed.
Result<void> report_built_firmware(const fs::path& build_folder, const std::optional<std::string>& source_map,
                                   const engine::fqbn::BoardTarget& resolved, UploadSink& sink) {
    // Two kinds of "nothing" differ here: a failed save ends the upload before the board is
    // touched, while a successful call without a path just logs no line.
    if (const auto saved = ZARN_TRY(compile::save_compile_sourcemap(build_folder, source_map))) {
        sink.log_line(fmt::format("[INFO] Compile source map verified and saved: {}\n", saved->string()));
    }
    // Boards without a classifier are skipped, and an empty summary is not logged, so a missing
    // memory line is no error.
    if (observation::has_linker_map_classifier(resolved)) {
        if (const std::string line = observation::linker_map_log_line(
                build_folder, resolved, time::format_utc_rfc3339_offset(platform::fs::disk::wall_now()));
            !line.empty()) {
            sink.log_line(line);
        }
    }
    return {};
}

// The budget's sweep, which takes back the build's guards before it runs.
void trim_caches_after_upload(const dispatch::CommandContext& context,
                              const accel::CompileAccelSettings& accel_settings, const fs::path& build_folder,
                              const fs::path& temp_root, std::function<void()> release_guard) {
    // The limit comes from the settings loaded before the compile; a change made during the upload
    // does not reach this sweep. The guards' release is handed over as a callback so that the
    // sweep decides when to call it.
    accel::enforce_cache_budget(context.compile_accel, context.blocking_pool,
                                accel::CacheBudgetRequest{
                                    .cache_limit_mb = accel_settings.cache_limit_mb,
                                    .build_dir = build_folder,
                                    .temp_root = temp_root,
                                    .candidates = std::nullopt,
                                    .release_guard = std::move(release_guard),
                                });
}

}  // namespace

// One function on purpose: the package gate, the foreground, serial and board guards, the lease and the
// port watch it takes are held across the steps below in this order, and each step's failure must give
// them back in the reverse one; split, which hold covers which step would no longer be seen in one place.
Result<std::string> run_upload_request(const UploadServices& services, const UploadRequest& request,
                                       const engine::pipeline::BuildScope& scope) {
    dispatch::CommandContext& context = services.context;
    accel::CompileAccelState& accel_state = *context.compile_accel;

    // A shared hold: uploads can run through the gate side by side, while whoever wants it
    // exclusively has to wait until each of them has returned.
    const std::shared_lock package_gate(accel_state.package_gate);
    auto foreground_guard = compile::acquire_foreground_build_guard(accel_state);
    // The registration, the alias tracker and the result use this normalized id, not the text as
    // requested. An id that cannot be normalized fails before anything is registered.
    const std::string run_id = ZARN_TRY(engine::processes::normalize_build_run_id(request.run_id));
    const auto registration =
        ZARN_TRY(engine::processes::register_foreground_build(context.foreground, run_id));
    // The one handle for the whole run. The compile attempts, the port watch, the transport and
    // the checks between them all look at it, so a single cancel request reaches whichever step is
    // active.
    const engine::build_services::SharedBuildCancelHandle& cancel = registration.cancel();
    // Checked this early so that a bad source map fails the request before the serial lock is
    // taken or anything is compiled.
    const auto source_map =
        ZARN_TRY(compile::normalize_compile_sourcemap(request.code, request.source_map_json));
    const fs::path temp_root = ZARN_TRY(context.paths.temp_root());
    // Shared by the sink and each compile job, so aliases found in log lines and in a compile's
    // error text meet in one tracker.
    const auto tracker =
        std::make_shared<runtime::PoisonMutex<compile::SketchAliasTracker>>(compile::new_sketch_alias_tracker(
            run_id, request.code, temp_root / engine::pipeline::build_cache::k_build_cache_folder_name));
    const auto start = Clock::now();

    // The board's port as it is now: a board pulled while the sketch compiles is a disconnect.
    std::optional<engine::uploader::UploadPort> port;
    // The port stays empty in preparation mode and in no other case. The port watch tests for it,
    // and the transport may dereference it because preparation has returned by then.
    if (!request.preparation_only) {
        port = ZARN_TRY(engine::uploader::check_upload_port(request.port, services.named_ports.ports()));
    }
    // Tries once and does not queue: a busy serial port fails the request at once. The hold lasts
    // until the function returns, so no other holder can take the serial port between compile and
    // transport. Preparation mode takes it as well.
    auto serial_hold = engine::processes::try_acquire_serial_operation_lock(services.serial_operation);
    if (!serial_hold) {
        return fail(std::string(k_upload_port_busy_text));
    }
    const engine::sysroot::Sysroot sysroot = ZARN_TRY(services.compile_services.sysroot());
    const engine::fqbn::BoardTarget board = ZARN_TRY(engine::fqbn::BoardTarget::decode(request.fqbn));
    const std::optional<std::string> board_package = compile::admitted_board_package(
        ZARN_TRY(compile::check_board_package_identity(board, request.board_package_id,
                                                       boards::board_package_roots(context))),
        request.board_package_id);
    // The sink and the feedback capture are given the same log object, so the feedback record is
    // based on what this run's build logged.
    const auto compile_log = std::make_shared<runtime::PoisonMutex<compile::BuildLogObservation>>();
    UploadSink sink(compile::CompileEventSink(context.emit_event, compile_log, tracker,
                                              compile::CompileAudience::foreground));
    // A preparation report is no build of the user's: it leaves no feedback record.
    std::unique_ptr<compile::FeedbackCapture> feedback =
        request.preparation_only
            ? nullptr
            : compile::begin_feedback_log_capture(context, request.run_id, request.fqbn, compile_log);

    // From here on the resolved target is used for the guard, the signature, the compile, the gate
    // and the transport. The board as decoded is still needed for the library lookup and the
    // success history, so the two must not be swapped.
    const engine::fqbn::BoardTarget resolved = ZARN_TRY(boards::resolve_target_board(context, board));
    const std::string& resolved_fqbn = resolved.text();
    accel::clear_all_warmup_state(accel_state);
    // Optional so that it can be given back early, by the cache trim at the end; on an earlier
    // return it is released with the other locals.
    std::optional<engine::processes::BoardCompileGuard> board_guard(
        engine::processes::acquire_board_compile_guard(accel_state.activity, resolved));
    // The sketch hash and the signature are left out because the signature needs the lease and the
    // libraries found below. The call is repeated with both once they are known.
    compile::cancel_conflicting_warmups(accel_state, std::nullopt, std::nullopt, resolved);

    const accel::CompileAccelSettings accel_settings = accel::load_compile_accel_settings(sysroot.root);
    const std::uint32_t jobs = accel::effective_max_jobs(accel_settings);
    sink.log_line(fmt::format("[INFO] Compile parallel jobs: {}\n", jobs));
    // The lease fixes which toolchain identity this run is about. It goes into the library search,
    // the signature and the compile request, and is checked again just before transport.
    const auto lease = ZARN_TRY(compile::start_target_toolchain_lease(context.target_preproofs->cache,
                                                                      sysroot.root, resolved))
                           .lease;
    const std::vector<fs::path> libraries = resolve_upload_libraries(
        services, request, board_package, board, resolved, sysroot.root, lease.toolchain_identity, scope, sink);
    const std::string cli_version = engine::build_services::resolve_arduino_cli_version(sysroot.root);
    // Computed once and reused for the compile request, the artifact gate, the recheck before
    // transport and the reports. Computing it anew in one of these places could make a good build
    // look foreign.
    const std::string signature = upload_build_signature(resolved, cli_version, lease, libraries);
    const UploadRoute route = decide_upload_route(sysroot.root, resolved, cli_version, lease, sink);
    // Now the exact build is known, so the warm-ups are gone through again with the sketch's hash
    // and signature to tell which of them conflict with it.
    compile::cancel_conflicting_warmups(accel_state, hash::sha256_hex(request.code), signature, resolved);

    // The base for each attempt. The profile is left open here and filled in by the compile step,
    // so everything else is the same whichever profile the chain tries.
    engine::orchestrator::CompileRequest compile_request;
    compile_request.code = request.code;
    compile_request.board = resolved;
    compile_request.libraries = libraries;
    compile_request.build_signature = signature;
    compile_request.workspace_fingerprint = request.workspace_fingerprint;
    compile_request.jobs = jobs;
    compile_request.intent = engine::pipeline::CompileIntent::upload;
    compile_request.sysroot = sysroot;
    compile_request.toolchain_lease = lease;
    // The callbacks capture locals by reference, among them the sink, the signature and the base
    // request, so these steps must not be kept beyond this function.
    const ProfileChainSteps steps{
        .quick_cache_warm =
            [&] {
                return probe_warm_upload_cache(temp_root, sysroot.root, resolved,
                                               CompileProfileKind::quick_fast);
            },
        .compile =
            [&](CompileProfileKind profile, std::string_view label) {
                // Each attempt gets its own copy of the base request, so setting the profile for
                // one leaves the next untouched. The label ends up in that attempt's timing lines.
                UploadCompileJob job{compile_request,
                                     sink,
                                     context.emit_event,
                                     tracker,
                                     cancel,
                                     scope,
                                     temp_root,
                                     std::string(label),
                                     &services.compile_services.worker_results()};
                job.request.profile = profile;
                return wait_upload_compile_lock(accel_state, job);
            },
        .gate =
            [&](const CompileOutcome& outcome) {
                // The gate compares with the signature the compile was given, so a folder built
                // for other libraries or another toolchain is not taken for this build.
                return gate_upload_artifacts(outcome.build_path, resolved, signature, outcome.log);
            },
        .cancelled = [&] { return engine::build_services::is_build_cancel_requested(*cancel); },
        .log = [&](std::string_view line) { sink.log_line(line); },
    };
    std::optional<engine::uploader::CompilePortWatch> compile_watch;
    // Without a port, in preparation mode, there is no board to lose and so no watch. The watch
    // shares the run's cancel handle with the compile attempts.
    if (port) {
        compile_watch.emplace(*port, cancel);
    }
    auto chained = run_upload_profile_chain(route, steps);
    // Asked before the chain's own result is unpacked. In the other order, a pulled board whose
    // compile ended in an error would be reported with that error and not as a disconnect. A
    // disconnect also ends the run when the compile succeeded.
    if (compile_watch && compile_watch->finish()) {
        return fail(std::string(engine::uploader::k_upload_board_disconnected_text));
    }
    const ProfileChainResult chain = ZARN_TRY(std::move(chained));
    // The build phase ends here; its log is the run's feedback record.
    if (feedback) {
        // A failed chain has already returned above, and its capture is then destroyed without the
        // success mark. Resetting here ends the capture before transport, so a later transport
        // failure does not change the build's record.
        feedback->set_succeeded();
        feedback.reset();
    }
    // A reference into the chain result, which therefore has to live as long as the folder is
    // used, down to the cache trim.
    const fs::path& build_folder = chain.outcome.build_path;
    ZARN_TRY(cancel_check(*cancel, "before transport preparation"));

    ZARN_TRY(report_built_firmware(build_folder, source_map, resolved, sink));
    UploadSink transport_sink = sink;
    // Subscribed before the last cancel check, not after it. A cancel that comes between that
    // check and the transport is then still seen, since the subscription is handed to the
    // transport.
    auto cancel_subscription = engine::build_services::subscribe_build_cancel(*cancel);
    // The gate passed during the chain, but the files lay on disk since then. Checking them again
    // here, after the source map was saved, ties the firmware about to be flashed to the
    // signature.
    ZARN_TRY(revalidate_upload_artifacts(build_folder, resolved, signature));
    ZARN_TRY(cancel_check(*cancel, "before writing Flash"));
    sink.log_line("[INFO] Upload artifact manifest revalidated before transport.\n");

    if (!request.preparation_only) {
        sink.log_line(fmt::format("[Timing] Upload preparation + compile: {:.3f}s\n", seconds_since(start)));
    }
    // Taken before the identity check, so the transport time logged later includes that check.
    const auto transport_start = Clock::now();
    // The toolchain may have been changed while the sketch compiled. The lease taken before the
    // compile is compared with the root as it is now, and a difference stops the run before the
    // board is written.
    if (auto same = engine::pipeline::revalidate_toolchain_identity(lease, sysroot.root, resolved); !same) {
        return fail(fmt::format("{}{}", k_identity_changed_prefix, same.error().message));
    }
    // Placed after the artifact and identity checks, so a report means that both passed. Nothing
    // below runs in this mode: no transport, no history entry, no kept version and no cache trim.
    // The time is cut to whole milliseconds, so 1234.9 ms is reported as 1234.
    if (request.preparation_only) {
        return preparation_report_json(
            {.build_signature = signature,
             .fqbn = resolved_fqbn,
             .log = chain.outcome.log,
             .optimization = chain.optimization,
             .path = build_folder,
             .preparation_ms = static_cast<std::uint64_t>(
                 std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()),
             .profile = chain.profile});
    }

    UploadSink log_sink = sink;
    // The ports go in as a callback, not a list, so the transport can read them afresh while it
    // runs. A failure returns here, before anything is recorded as a success.
    const auto transported = ZARN_TRY(engine::uploader::run_upload_transport(
        transport_sink, log_sink, sysroot, build_folder, resolved, *port,
        engine::uploader::UploadCancel(std::move(cancel_subscription), cancel),
        request.probe_memory.value_or(true) ? engine::uploader::PhysicalFlashProbe::allow
                                            : engine::uploader::PhysicalFlashProbe::skip,
        {.ports = [&] { return services.named_ports.ports(); }}));

    sink.log_line(fmt::format("[Timing] Upload transport phase: {:.3f}s\n", seconds_since(transport_start)));
    sink.log_line(fmt::format(
        "[INFO] Upload finished; preserved foreground cache without redundant warmup: {}\n", resolved_fqbn));
    sink.log_line(fmt::format("[Timing] Upload request total: {:.3f}s\n", seconds_since(start)));
    // Runs after the transport has succeeded, because the history and the warm-up choice count
    // boards that were really flashed.
    record_uploaded_board(context, request, board, resolved, sysroot.root);
    UploadResult result{
        .compile_log = chain.outcome.log, .fqbn = resolved_fqbn, .log = transported.log, .run_id = run_id};
    // The request is const, so the capture is copied out of it and the copy is moved on. Without a
    // capture in the request, neither baseline field is set.
    if (request.last_working_version) {
        keep_uploaded_version(context, *request.last_working_version,
                              {.build_directory = build_folder,
                               .board = resolved,
                               .build_signature = signature,
                               .arduino_cli_version = cli_version,
                               .toolchain_key = lease.toolchain_identity,
                               .compile_profile = chain.profile,
                               .optimization_label = chain.optimization,
                               .compile_log = chain.outcome.log,
                               .upload_log = transported.log,
                               .library_folders = libraries,
                               .device_evidence = device_evidence(transported.physical_flash),
                               .warn = [&sink](std::string_view text) {
                                   sink.log_line(fmt::format("[WARN] {}\n", text));
                               }},
                              result, sink);
    }
    // Gives the guards back in the reverse order of taking them: the board first, then the
    // foreground build. An emptied board guard has nothing left to release when the function
    // returns.
    trim_caches_after_upload(context, accel_settings, build_folder, temp_root, [&board_guard, &foreground_guard] {
        board_guard.reset();
        foreground_guard.reset();
    });
    // The plain answer is the transport log alone. A version that could not be kept then shows up
    // just in the warning line, while the structured answer is built from the whole result.
    return request.structured_result ? upload_result_json(result) : std::move(result.log);
}

}  // namespace zarn::app::upload
