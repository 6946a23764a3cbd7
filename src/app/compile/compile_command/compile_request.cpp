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

namespace zarn::app::compile {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using engine::build_services::CompileProfileKind;
using engine::orchestrator::CompileOutcome;

constexpr int k_attempt_limit = 3;
constexpr std::string_view k_v9_config_variable = "ZARN_V9_CONFIG";

// What the request's flags mean for this run.
struct RunFlags {
    bool quiet = false;          // silent or qualification: no run id, no events, the short result
    bool phase_markers = false;  // qualification: "[ZARNQ-PHASE]" lines on standard output
    bool controlled_probe = false;
    bool candidate = false;  // an AI candidate: see CompileRequestBody::expected_core_version
};

RunFlags run_flags(const CompileRequestBody& request) {
    return RunFlags{.quiet = is_quiet(request),
                    .phase_markers = request.qualification.value_or(false),
                    .controlled_probe = request.qualification_decision.probe.has_value(),
                    .candidate = request.expected_core_version.has_value()};
}

void print_phase(const RunFlags& flags, std::string_view phase) {
    if (flags.phase_markers) {
        fmt::print("[ZARNQ-PHASE] {}\n", phase);
        std::fflush(stdout);
    }
}

std::uint64_t whole_ms(Clock::duration duration) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

double whole_seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The compile's own sink seen by the orchestrator.
class ForwardingSink final : public engine::orchestrator::BuildEventSink {
public:
    explicit ForwardingSink(CompileEventSink sink) : m_sink(std::move(sink)) {}
    void log_line(std::string_view line) override { m_sink.emit_compile_log_line(line); }
    void progress(float percent, std::string_view text) override {
        m_sink.emit_compile_progress(percent, text);
    }

private:
    CompileEventSink m_sink;
};

// One line to the build log, with its line feed.
template <class... Args>
void log_line(const CompileEventSink& sink, fmt::format_string<Args...> format, Args&&... args) {
    sink.emit_compile_log_line(fmt::format(format, std::forward<Args>(args)...) + "\n");
}

// The library set as a debugging list: ["a", "b"].
std::string debug_path_list(const std::vector<fs::path>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        out += fmt::format("{}{:?}", i == 0 ? "" : ", ", path_text::path_to_text(paths[i]));
    }
    return out + "]";
}

std::string reason_codes_text(const forge::FastBuildContractDecision& decision) {
    json::Array codes;
    for (const forge::ForgeStatus code : decision.reason_codes) {
        codes.emplace_back(std::string(forge::forge_status_text(code)));
    }
    return json::write(json::Value{std::move(codes)});
}

// The decision as the compile evidence repeats it.
EngineDecisionSummary engine_decision_summary(const forge::FastBuildContractDecision& decision) {
    EngineDecisionSummary summary{
        .id = decision.engine.id,
        .schema_version = decision.engine.schema_version,
        .product_version = decision.engine.product_version,
        .contract_id = decision.engine.contract_id,
        .decision = std::string(forge::forge_route_decision_text(decision.decision)),
        .source = std::string(forge::forge_decision_source_text(decision.source)),
        .core_version = decision.core_version,
        .reason_codes = {},
    };
    for (const forge::ForgeStatus code : decision.reason_codes) {
        summary.reason_codes.emplace_back(forge::forge_status_text(code));
    }
    return summary;
}

// A quick-fast build lets a running warm-up of the same code and board know the signature it builds
// for, so the warm-up's result stays usable.
void patch_warmup_signature_hint(accel::CompileAccelState& state, const engine::fqbn::BoardTarget& board,
                                 const std::string& code_hash, const std::string& signature) {
    const std::string& fqbn = board.text();
    auto warmups = state.active_warmups.lock();
    const auto found = warmups->find(board.base());
    if (found == warmups->end() || found->second.fqbn != fqbn || found->second.code_hint != code_hash ||
        found->second.signature_hint) {
        return;
    }
    found->second.signature_hint = signature;
    log::write(
        log::Level::info, k_compile_accel_log_target,
        fmt::format("[CompileLock] Patching warmup build_signature hint for {} (code matched, sig was None)",
                    fqbn));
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

std::string rendered_observation(const SharedBuildLogObservation& observation) {
    auto held = observation->lock();
    return held.damaged() ? std::string() : summarize_compile_route(*held);
}

// The Forge verdict line and what the route means for this target.
void log_forge_lines(dispatch::CommandContext& context, const CompileEventSink& sink,
                     const CompileRequestBody& request, const PreparedCompile& run) {
    const bool v9_config = context.environment(k_v9_config_variable).has_value();
    log_line(
        sink,
        "[INFO] {}: zarn-forge/v1 decision={} source={} profile={} core={} identity-source={} reasons={}",
        v9_config ? "兼容后端策略（随后检查 V9 原生路由）" : "Build Engine",
        forge::forge_route_decision_text(run.decision.decision),
        forge::forge_decision_source_text(run.decision.source),
        engine::orchestrator::compile_profile_text(run.profile),
        run.decision.core_version.value_or("unknown"),
        engine::toolchain_identity::identity_source_display_name(run.lease.lease.identity_source),
        reason_codes_text(run.decision));
    if (run.certificate_context) {
        log_line(
            sink,
            "[INFO] Zarn Forge NativeRelinkCompileOnly certificate matched this host/Core/toolchain/FQBN; "
            "this target may use the authenticated Release baseline.");
        if (run.esp32_mirror_verified) {
            log_line(sink,
                     "[INFO] Verified ESP32 3.3.6-cn mirror identity; reused the authenticated 3.3.6 "
                     "NativeRelink evidence while compiling from the actual CN paths.");
        }
    } else if (const auto& probe = request.qualification_decision.probe) {
        log_line(sink,
                 "[INFO] Zarn Forge controlled qualification probe: operation={} profile={}; this "
                 "measurement does "
                 "not grant the product a Fast route.",
                 forge_qualification_operation_text(probe->operation),
                 engine::orchestrator::compile_profile_text(probe->profile));
    }
    if (!run.certificate_context &&
        run.native_relink_access.mode == engine::pipeline::NativeRelinkAccessMode::qualification_probe) {
        log_line(
            sink,
            "[INFO] Zarn Forge NativeRelinkCompileOnly qualification probe enabled for this target Release "
            "request.");
    }
    if (run.decision.decision == forge::ForgeRouteDecision::force_platform && !run.certificate_context &&
        !run.flags.phase_markers && !v9_config) {
        log_line(sink,
                 "[INFO] Zarn Forge native route: this exact host/Core/toolchain/FQBN has no passing A/B "
                 "performance "
                 "certificate; using unmodified Arduino CLI Release.");
    }
}

// The library stage's request for this compile, reading `code` and `sources` of the sketch.
engine::libraries::LibraryRequest library_request(const CompileRequestBody& request, const PreparedCompile& run,
                                                  std::string code, const engine::libraries::SourceFiles* sources) {
    std::string board_key = run.board_package_scope.value_or(run.target.text());
    if (!run.board_package_scope) {
        std::ranges::replace(board_key, ':', '_');
    }
    return engine::libraries::LibraryRequest{
        .command = engine::libraries::LibraryCommand::compile,
        .board = *request.board.target,
        .resolved = run.target,
        .board_key = std::move(board_key),
        .toolchain_root = run.sysroot.root,
        .sketch_code = std::move(code),
        .scope_sources = sources,
        .extra_library = request.extra_library_folder,
        .phase_markers =
            run.flags.phase_markers ? engine::libraries::PhaseMarkers::on : engine::libraries::PhaseMarkers::off,
    };
}

// The sketch's libraries as they are installed now.
engine::libraries::LibraryResolution resolve_run_libraries(
    dispatch::CommandContext& context, CompileServices& services, const engine::pipeline::BuildScope& scope,
    const CompileRequestBody& request, const PreparedCompile& run, const CompileEventSink& sink) {
    const engine::pipeline::SharedCompileScope project_sources =
        engine::pipeline::current_compile_scope(scope);
    engine::libraries::LibraryContext& libraries = services.library_context(run.sysroot.root, context.paths);
    return engine::libraries::resolve_sketch_libraries(
        libraries, library_request(request, run, request.code, project_sources.get()),
        engine::libraries::LibraryOutput{.build_log = [&sink](std::string_view line) {
            sink.emit_compile_log_line(std::string(line) + "\n");
        }});
}

// The archive identity an installed esp32 "3.3.6-cn" mirror Core records; none for any other Core.
std::optional<forge::InstalledCoreArchiveIdentity> esp32_mirror_archive(
    const fs::path& sysroot, const engine::fqbn::BoardTarget& board, const std::optional<std::string>& core) {
    const auto identity = core ? read_esp32_cn_installed_identity(sysroot, board, *core) : std::nullopt;
    if (!identity) {
        return std::nullopt;
    }
    return forge::InstalledCoreArchiveIdentity{.checksum = identity->sha256, .size = identity->size};
}

// A compile the user started on a NativeRelink board may rely on a certificate of its exact target.
void resolve_certificate_context(PreparedCompile& run) {
    if (run.flags.quiet || !forge::is_native_relink_board(run.target)) {
        return;
    }
    const std::optional<std::string>& core = run.decision.core_version;
    const std::string& toolchain_identity = run.lease.lease.toolchain_identity;
    const auto mirror_key = forge::esp32_mirror_toolchain_key(run.target, core, run.esp32_archive.has_value(),
                                                              toolchain_identity);
    run.certificate_context =
        forge::build_native_relink_certificate_context(run.sysroot.root, run.target, core, run.cli_version,
                                                       toolchain_identity, run.esp32_archive, mirror_key);
    run.esp32_mirror_verified = run.certificate_context && core == "3.3.6-cn" && mirror_key;
}

// An open qualification compile of a NativeRelink board is the controlled probe of the route; any
// other compile has access only through its target's certificate.
Result<engine::pipeline::NativeRelinkAccess> native_relink_access_for(const CompileRequestBody& request,
                                                                      const PreparedCompile& run) {
    const bool open_qualification =
        request.qualification_decision.qualification && !request.qualification_decision.probe;
    const bool probe = open_qualification && forge::is_native_relink_board(run.target);
    if (!probe && !run.certificate_context) {
        return engine::pipeline::NativeRelinkAccess{};
    }
    const engine::toolchain_identity::ToolchainIdentityLease& lease = run.lease.lease;
    const engine::pipeline::LeaseBinding binding{
        lease.toolchain_identity, [&lease](const fs::path& sysroot, const engine::fqbn::BoardTarget& board) {
            return engine::pipeline::check_toolchain_identity_lease(lease, sysroot, board);
        }};
    if (probe) {
        return engine::pipeline::native_relink_qualification_probe_id(&engine::pipeline::validate_lease_root,
                                                                      run.sysroot.root, run.target, binding);
    }
    return engine::pipeline::native_relink_certificate_id(&engine::pipeline::validate_lease_root,
                                                          run.sysroot.root, run.target, binding,
                                                          *run.certificate_context);
}

// The build signature names the library folders, so it follows the resolution.
std::string run_build_signature(const PreparedCompile& run) {
    std::vector<std::string> library_texts;
    for (const fs::path& folder : run.libraries.libraries) {
        library_texts.push_back(path_text::path_to_text(folder));
    }
    return engine::build_services::compute_fast_build_signature(
        run.target, run.cli_version, run.lease.lease.toolchain_identity, library_texts);
}

// From the guards to the hand-over: toolchain root, board, libraries, identity, signature, route and
// profile. Writes the build log's preparation lines.
Result<PreparedCompile> prepare_compile(dispatch::CommandContext& context, CompileServices& services,
                                        const engine::pipeline::BuildScope& scope,
                                        const CompileRequestBody& request, const CompileEventSink& sink,
                                        RunFlags flags, Clock::time_point total_start) {
    accel::CompileAccelState& accel_state = *context.compile_accel;
    PreparedCompile run;
    run.flags = flags;
    run.total_start = total_start;
    run.sysroot = ZARN_TRY(services.sysroot());
    run.temp_root = ZARN_TRY(context.paths.temp_root());
    run.first_project_generation = &services.first_project_generation();
    print_phase(flags, "sysroot-ready");
    if (!request.board.target) {
        return std::unexpected(request.board.target.error());
    }
    const engine::fqbn::BoardTarget& board = *request.board.target;
    std::string package_scope = ZARN_TRY(
        check_board_package_identity(board, request.board_package_id, boards::board_package_roots(context)));
    if (request.board_package_id && package_scope == text::trim_white_space(*request.board_package_id)) {
        run.board_package_scope = std::move(package_scope);
    }

    if (!flags.quiet && !flags.candidate) {
        sink.emit_compile_progress(1.0F, k_initializing_environment);
    }
    run.target = ZARN_TRY(boards::resolve_target_board(context, board));
    if (!flags.quiet && !flags.candidate) {
        accel::clear_all_warmup_state(accel_state);
        cancel_conflicting_warmups(accel_state, std::nullopt, std::nullopt, run.target);
    }
    print_phase(flags, "fqbn-resolved");
    // The toolchain's lease looks at the toolchain, the settings and the resolution at the library folders:
    // neither waits for the other, and their lines keep their order.
    std::future<std::pair<Result<TargetLease>, Clock::duration>> lease =
        std::async(std::launch::async,
                   [&proofs = context.target_preproofs->cache, root = run.sysroot.root, target = run.target] {
                       const auto lease_start = Clock::now();
                       Result<TargetLease> taken = start_target_toolchain_lease(proofs, root, target);
                       return std::pair{std::move(taken), Clock::now() - lease_start};
                   });

    const accel::CompileAccelSettings settings = accel::load_compile_accel_settings(run.sysroot.root);
    run.jobs = accel::effective_max_jobs(settings);
    run.cache_limit_mb = settings.cache_limit_mb;
    log_line(sink, "[INFO] Compile parallel jobs: {}", run.jobs);
    log_line(sink, "[Timing DIAG] init+fqbn+arch: {}ms", whole_ms(Clock::now() - total_start));

    const auto library_start = Clock::now();
    run.libraries = resolve_run_libraries(context, services, scope, request, run, sink);
    print_phase(flags, "libraries-resolved");
    const auto library_duration = Clock::now() - library_start;

    const auto identity_start = Clock::now();
    fmt::print("[LibShim] Final Libs passed to builder (sorted): {}\n",
               debug_path_list(run.libraries.libraries));
    run.cli_version = engine::build_services::resolve_arduino_cli_version(run.sysroot.root);
    log_line(sink, "[Timing DIAG] identity cli: {}ms", whole_ms(Clock::now() - identity_start));

    auto [taken_lease, lease_time] = lease.get();
    run.lease = ZARN_TRY(std::move(taken_lease));
    log_line(sink, "[Timing DIAG] identity toolchain lease ({}): {}ms", run.lease.source,
             whole_ms(lease_time));
    print_phase(flags, "toolchain-identity-ready");

    const auto signature_start = Clock::now();
    run.build_signature = run_build_signature(run);
    log_line(sink, "[Timing DIAG] identity build signature: {}ms", whole_ms(Clock::now() - signature_start));

    const auto decision_start = Clock::now();
    const auto core_version = installed_core_version_for_fqbn(run.sysroot.root, run.target);
    run.esp32_archive = esp32_mirror_archive(run.sysroot.root, run.target, core_version);
    run.decision = forge::decide_fast_build_contract(
        forge::local_fast_build_contract_request(run.sysroot.root, engine::fqbn::forge_board_text(run.target),
                                                 core_version, run.cli_version,
                                                 run.lease.lease.toolchain_identity, request.code),
        run.esp32_archive);
    log_line(sink, "[Timing DIAG] identity Forge decision: {}ms", whole_ms(Clock::now() - decision_start));
    if (request.expected_core_version && run.decision.core_version != request.expected_core_version) {
        return fail(std::string(k_candidate_core_changed));
    }
    const auto context_start = Clock::now();
    resolve_certificate_context(run);
    log_line(sink, "[Timing DIAG] identity certificate context: {}ms",
             whole_ms(Clock::now() - context_start));

    run.native_relink_access = ZARN_TRY(native_relink_access_for(request, run));
    if (const auto& probe = request.qualification_decision.probe) {
        run.profile = probe->profile;
    } else if (run.native_relink_access.mode != engine::pipeline::NativeRelinkAccessMode::disabled &&
               run.decision.decision != forge::ForgeRouteDecision::block) {
        // The route's evidence is a Release build.
        run.profile = CompileProfileKind::release;
    } else {
        run.profile = ZARN_TRY(forge::forge_compile_profile(run.decision));
    }
    print_phase(flags, "native-relink-access-ready");
    log_forge_lines(context, sink, request, run);

    const auto identity_duration = Clock::now() - identity_start;
    log_line(sink, "[Timing DIAG] cli_version+toolchain+signature: {}ms", whole_ms(identity_duration));
    fmt::print("[Timing] Library scan + shim: {:.1f}s\n", whole_seconds(library_duration));
    log_line(sink, "[Timing] Library resolution: {:.1f}s", whole_seconds(library_duration));

    // The fingerprint running warm-ups are listed with.
    const std::string code_hash = accel::hash_warmup_code(request.code);
    if (run.profile == CompileProfileKind::quick_fast) {
        patch_warmup_signature_hint(accel_state, run.target, code_hash, run.build_signature);
    }
    const auto priority_start = Clock::now();
    if (!flags.quiet && !flags.candidate) {
        cancel_conflicting_warmups(accel_state, code_hash, run.build_signature, run.target);
    }
    log_line(sink, "[Timing DIAG] foreground warmup priority: {}ms", whole_ms(Clock::now() - priority_start));
    const auto precompile = Clock::now() - total_start;
    log_line(sink, "[Timing DIAG] pre-compile total (from total_start): {}ms", whole_ms(precompile));
    run.durations.library_resolution_ms = whole_ms(library_duration);
    run.durations.identity_resolution_ms = whole_ms(identity_duration);
    run.durations.precompile_ms = whole_ms(precompile);
    return run;
}

engine::orchestrator::CompileRequest orchestrator_request(const CompileRequestBody& request,
                                                          const PreparedCompile& run) {
    engine::orchestrator::CompileRequest compile;
    compile.code = request.code;
    compile.board = run.target;
    compile.libraries = run.libraries.libraries;
    compile.library_identities = run.libraries.seen;
    compile.build_signature = run.build_signature;
    compile.workspace_fingerprint = request.workspace_fingerprint;
    compile.jobs = run.jobs;
    compile.profile = run.profile;
    compile.sysroot = run.sysroot;
    compile.toolchain_lease = run.lease.lease;
    compile.native_relink_access = run.native_relink_access;
    return compile;
}

// The libraries a failed build asks for, by missing header, then by undefined reference.
std::vector<MissingLibraryReport> install_plan(std::string_view error_text) {
    std::vector<MissingLibraryReport> plan;
    for (const std::string& header : engine::libraries::parse_missing_header(error_text)) {
        for (std::string& library : engine::libraries::map_header_to_adafruit_libraries(header)) {
            plan.push_back({"header:" + header, std::move(library)});
        }
    }
    for (std::string& name : engine::libraries::map_library_dependency_names(error_text)) {
        plan.push_back({"linker:undefined-reference", std::move(name)});
    }
    return plan;
}

// Installs what a failed attempt lacks; true when anything was installed or verified.
bool repair_missing_libraries(dispatch::CommandContext& context, const CompileEventSink& sink, int attempt,
                              const std::vector<MissingLibraryReport>& plan) {
    log_line(sink, "[AutoFix] Compile attempt {} failed. Installing inferred dependencies before retry...",
             attempt);
    const auto cli = libraries::library_cli(context);
    if (!cli) {
        for (const MissingLibraryReport& entry : plan) {
            log_line(sink, "[AutoFix] Install failed {} ({}) -> {}", entry.library, entry.trigger,
                     cli.error().message);
        }
        return false;
    }
    bool installed = false;
    for (const MissingLibraryInstall& outcome : install_reported_missing_libraries(*cli, plan)) {
        if (outcome.error) {
            log_line(sink, "[AutoFix] Install failed {} ({}) -> {}", outcome.library, outcome.trigger,
                     *outcome.error);
        } else {
            log_line(sink, "[AutoFix] Installed/verified {} ({})", outcome.library, outcome.trigger);
            installed = true;
        }
    }
    return installed;
}

// A finished attempt's outcome, or the neutral answer of a silent compile that stepped aside.
struct AttemptsEnd {
    std::optional<CompileOutcome> outcome;  // none: skipped
    Clock::duration compile_time{};
    std::optional<engine::pipeline::ResourceBoardIdentity> board_identity;
};

Result<AttemptsEnd> run_attempts(dispatch::CommandContext& context, CompileServices& services,
                                 const engine::pipeline::BuildScope& scope, const CompileRequestBody& request,
                                 PreparedCompile& run, const CompileEventSink& sink,
                                 const RunResources& resources) {
    engine::orchestrator::CompileRequest compile = orchestrator_request(request, run);
    const engine::orchestrator::CompileHost host{run.temp_root, run.first_project_generation,
                                                 &services.worker_results()};
    const accel::CompileLockRequest lock_request{
        .board = run.target,
        .silent = request.silent.value_or(false) && !request.qualification.value_or(false),
        .qualification = request.qualification.value_or(false),
        .cancel = resources.registration ? resources.registration->cancel() : request.cancel,
    };
    AttemptsEnd end;
    for (int attempt = 1;; ++attempt) {
        const auto slot = std::make_shared<engine::pipeline::ResourceObservationSlot>();
        auto locked = accel::run_with_compile_lock(
            *context.compile_accel, lock_request, [&](const engine::build_services::BuildContext& build) {
                engine::pipeline::BuildScope attempt_scope = scope;
                attempt_scope.build_context = build;
                attempt_scope.resource_observation = slot;
                return engine::pipeline::spawn_compile_worker(
                    ForwardingSink(sink), compile, attempt_scope,
                    [host](ForwardingSink& worker_sink,
                           const engine::orchestrator::CompileRequest& worker_request,
                           const engine::pipeline::CompileWorkerContext& worker) {
                        return engine::orchestrator::run_compile_pipeline(worker_sink, worker_request, worker,
                                                                          host);
                    });
            });
        if (auto identity = slot->record()) {
            end.board_identity = std::move(identity);
        }
        if (std::holds_alternative<accel::CompileLockSkipped>(locked)) {
            log::info("[SilentCompile] Skipped due to lock contention; returning neutral OK");
            return end;
        }
        if (auto* failed = std::get_if<accel::CompileLockFailed>(&locked)) {
            return fail(std::move(failed->text));
        }
        auto& completed = std::get<accel::CompileLockCompleted<Result<CompileOutcome>>>(locked);
        end.compile_time += completed.duration;
        if (completed.result) {
            end.outcome = std::move(*completed.result);
            return end;
        }
        std::string error_text = std::move(completed.result.error().message);
        if (!run.flags.quiet) {
            collect_build_output_lines(context.emit_event, resources.tracker, error_text);
        }
        if (detect_duplicate_symbol_link_error(error_text)) {
            log_line(sink, "{}", k_link_conflict_log_line);
            return fail(std::move(error_text));
        }
        const std::vector<MissingLibraryReport> plan = install_plan(error_text);
        const int attempt_limit = run.flags.candidate ? 1 : k_attempt_limit;
        if (attempt >= attempt_limit || plan.empty() ||
            !repair_missing_libraries(context, sink, attempt, plan)) {
            return fail(std::move(error_text));
        }
        // The next attempt builds with what the repair installed.
        run.libraries = resolve_run_libraries(context, services, scope, request, run, sink);
        run.build_signature = run_build_signature(run);
        compile = orchestrator_request(request, run);
    }
}

json::Value text_array(const std::vector<std::string>& texts) {
    json::Array array;
    for (const std::string& text : texts) {
        array.emplace_back(text);
    }
    return json::Value{std::move(array)};
}

json::Value evidence(const RunResources& resources, const CompileOutcome& outcome,
                     const CompileRequestBody& request, const PreparedCompile& run) {
    const CompileEvidenceInputs inputs{
        .fqbn = run.target.text(),
        .cli_version = run.cli_version,
        .toolchain_key = run.lease.lease.toolchain_identity,
        .toolchain_identity_source = run.lease.source,
        .build_signature = run.build_signature,
        .workspace_fingerprint = request.workspace_fingerprint,
        .include_headers = run.libraries.headers,
        .durations = run.durations,
        .profile = std::string(engine::orchestrator::compile_profile_text(run.profile)),
        .engine = engine_decision_summary(run.decision),
    };
    json::Value diagnostics =
        extract_compile_evidence(rendered_observation(resources.observation), outcome.log, inputs);
    if (const auto& probe = request.qualification_decision.probe) {
        json::Object qualification_probe;
        qualification_probe.set("operation",
                                std::string(forge_qualification_operation_text(probe->operation)));
        qualification_probe.set("profile",
                                std::string(engine::orchestrator::compile_profile_text(probe->profile)));
        diagnostics.as_object().set("qualificationProbe", json::Value{std::move(qualification_probe)});
    }
    return diagnostics;
}

// The board the build's runtime preflight read, as the page shows it.
json::Value board_identity_value(const std::string& fqbn,
                                 const engine::pipeline::ResourceBoardIdentity& identity) {
    return json::to_value(records::BoardBuildIdentity{.core_version = identity.core_version,
                                                      .f_cpu = identity.f_cpu,
                                                      .fqbn = fqbn,
                                                      .mcu = identity.mcu,
                                                      .options = identity.board_options,
                                                      .variant = identity.variant});
}

void set_total_ms(json::Value& diagnostics, std::uint64_t total_ms) {
    json::Object& object = diagnostics.as_object();
    json::Value* timing = object.find("timing");
    if (timing == nullptr || timing->kind() != json::Kind::object) {
        object.set("timing", json::Value{json::Object{}});
        timing = object.find("timing");
    }
    timing->as_object().set("totalMs", total_ms);
}

struct LinkerMapAttribution {
    json::Value summary;
    json::Value warning;
};

// Which parts of an ESP32 or AVR build fill flash and RAM; other boards have no classifier. A failure only
// leaves the summary out.
LinkerMapAttribution attribute_linker_map(const fs::path& build_path, const engine::fqbn::BoardTarget& board,
                                          const CompileEventSink& sink) {
    if (!observation::has_linker_map_classifier(board)) {
        return {json::Value{}, json::Value{"current platform has no supported linker-map classifier"}};
    }
    const auto summary = observation::summarize_linker_map(
        build_path, board, time::format_utc_rfc3339_offset(std::chrono::system_clock::now()));
    if (!summary) {
        if (observation::warns_without_linker_map(build_path, board)) {
            log_line(sink, "[WARN] Linker map resource attribution unavailable: {}", summary.error().message);
        }
        return {json::Value{}, json::Value{summary.error().message}};
    }
    return {json::to_value(*summary), json::Value{}};
}

// The upload manifest of a build and how long it took to write.
struct TimedManifest {
    Result<std::optional<std::string>> manifest;
    Clock::duration took;
};

void log_manifest(const CompileEventSink& sink, const TimedManifest& written) {
    if (!written.manifest) {
        log_line(sink, "[INFO] Upload artifact manifest deferred: {}.", written.manifest.error().message);
    } else if (*written.manifest) {
        log_line(sink, "[INFO] Upload artifact manifest: {}.", **written.manifest);
    }
    log_line(sink, "[Timing DIAG] Upload artifact manifest: {}ms", whole_ms(written.took));
}

Result<std::string> compile_result(const CompileRequestBody& request, PreparedCompile& run,
                                   const CompileEventSink& sink, const RunResources& resources,
                                   const AttemptsEnd& end, Clock::time_point compile_phase_start) {
    const CompileOutcome& outcome = *end.outcome;
    const auto lock_wait = (Clock::now() - compile_phase_start) - end.compile_time;
    log_line(sink, "[Timing] Compile lock wait: {:.1f}s", whole_seconds(lock_wait));
    log_line(sink, "[Timing] CLI compile phase: {:.1f}s", whole_seconds(end.compile_time));
    run.durations.lock_wait_ms = whole_ms(lock_wait);
    run.durations.cli_compile_ms = whole_ms(end.compile_time);

    // The manifest reads the images and writes its record while the answer is made from the log and the
    // linker map; the build folder is listed once the record is written.
    std::future<TimedManifest> manifest = std::async(std::launch::async, [&outcome, &run] {
        const auto manifest_start = Clock::now();
        auto written =
            record_upload_artifact_manifest(outcome.build_path, run.target, run.build_signature, outcome.log);
        return TimedManifest{std::move(written), Clock::now() - manifest_start};
    });
    const auto post_compile_start = Clock::now();
    const std::string build_dir = path_text::path_to_text(outcome.build_path);

    json::Object result;
    result.set("arduinoLibraries", json::Value{json::Array{}});
    result.set("artifacts", json::Value{json::Array{}});
    result.set("cliUsageLines", json::Value{json::Array{}});
    result.set("customLibraries", json::Value{json::Array{}});
    result.set("log", outcome.log);
    result.set("path", build_dir);
    if (run.flags.quiet) {
        log_manifest(sink, manifest.get());
        run.durations.total_ms = whole_ms(Clock::now() - run.total_start);
        result.set("diagnostics", evidence(resources, outcome, request, run));
        attach_qualification_diagnostic_trace(result, run.flags.phase_markers,
                                              request.qualification_decision.qualification,
                                              rendered_observation(resources.observation));
        return json::write(json::Value{std::move(result)}, json::Layout::compact_sorted);
    }

    const std::vector<std::string> usage = extract_cli_usage_lines(outcome.log);
    const std::vector<std::string> arduino_libraries = arduino_library_texts(run.libraries);
    const std::vector<std::string> custom_libraries = custom_library_texts(run.libraries, arduino_libraries);
    const auto map_start = Clock::now();
    const LinkerMapAttribution linker_map = attribute_linker_map(outcome.build_path, run.target, sink);
    const auto map_time = Clock::now() - map_start;
    log_manifest(sink, manifest.get());
    const std::vector<fs::path> artifacts = list_firmware_artifacts(outcome.build_path);
    sink.emit_compile_log_line(foreground_report_text(ForegroundReport{
        .build_dir = outcome.build_path,
        .cli_usage_lines = usage,
        .libraries = run.libraries,
        .custom_libraries = custom_libraries,
        .arduino_libraries = arduino_libraries,
        .artifacts = artifacts,
    }));
    log_line(sink, "[Timing] Post-compile reporting: {:.1f}s",
             whole_seconds(Clock::now() - post_compile_start));
    log_line(sink, "[INFO] Foreground compile finished; preserved cache state for the next build.");
    run.durations.total_ms = whole_ms(Clock::now() - run.total_start);
    json::Value diagnostics = evidence(resources, outcome, request, run);

    const auto sourcemap_start = Clock::now();
    const std::optional<fs::path> map_path =
        ZARN_TRY(save_compile_sourcemap(outcome.build_path, run.source_map));
    log_line(sink, "[Timing DIAG] Linker map summary: {}ms",
             whole_ms(map_time + (Clock::now() - sourcemap_start)));

    const auto total = Clock::now() - run.total_start;
    set_total_ms(diagnostics, whole_ms(total));
    fmt::print("[Timing] Total compile_sketch: {:.1f}s\n", whole_seconds(total));

    std::vector<std::string> artifact_texts;
    for (const fs::path& artifact : artifacts) {
        artifact_texts.push_back(path_text::path_to_text(artifact));
    }
    result.set("arduinoLibraries", text_array(arduino_libraries));
    result.set("artifacts", text_array(artifact_texts));
    result.set("cliUsageLines", text_array(usage));
    result.set("customLibraries", text_array(custom_libraries));
    result.set("diagnostics", std::move(diagnostics));
    result.set("linkerMapSummary", linker_map.summary);
    result.set("linkerMapWarning", linker_map.warning);
    result.set("resourceBoardIdentity", end.board_identity
                                            ? board_identity_value(run.target.text(), *end.board_identity)
                                            : json::Value{});
    result.set("sourceMapPath", map_path ? json::Value{path_text::path_to_text(*map_path)} : json::Value{});
    return json::write(json::Value{std::move(result)}, json::Layout::compact_sorted);
}

// The recognition snapshot of a run, told from the build folder while the compile makes its result and
// its records: the build folder does not change after the attempts.
struct PendingRecognition {
    std::string run_id;
    std::future<std::optional<observation::RecognitionSnapshot>> snapshot;
};

std::optional<PendingRecognition> start_recognition(CompileServices& services,
                                                    const CompileRequestBody& request,
                                                    const PreparedCompile& run, const AttemptsEnd& end) {
    if (!request.run_id || !end.board_identity) {
        return std::nullopt;
    }
    // Kept under the run id's one form, so that any spelling of it finds the run again.
    auto run_id = engine::processes::normalize_build_run_id(*request.run_id);
    if (!run_id) {
        return std::nullopt;
    }
    return PendingRecognition{std::move(*run_id),
                              std::async(std::launch::async, [&services, &request, &run, &end] {
                                  return services.recognition_snapshots().capture(
                                      end.outcome->build_path, run.sysroot.root, request.code,
                                      board_identity_value(run.target.text(), *end.board_identity));
                              })};
}

// What a finished foreground compile leaves for later ones: its metric, its hotset event and its board
// in front of the prewarm list. Nothing here fails the compile.
void remember_compile(accel::CompileAccelState& state, const PreparedCompile& run,
                      const CompileOutcome& outcome) {
    const bool cache_hit = outcome.log.find("Cached build (Exact Match)") != std::string::npos;
    const fs::path& root = run.sysroot.root;
    accel::record_compile_metric(root,
                                 accel::CompileMetricRecord{
                                     .timestamp_ms = accel::unix_millis_now(),
                                     .fqbn = run.target.text(),
                                     .library_resolution_ms = run.durations.library_resolution_ms,
                                     .cli_compile_ms = run.durations.cli_compile_ms,
                                     .total_ms = whole_ms(Clock::now() - run.total_start),
                                     .cache_hit = cache_hit,
                                     .build_signature = run.build_signature,
                                 },
                                 state.compile_metrics);
    accel::record_hotset_event(state, root, run.target, json::uint128{run.durations.cli_compile_ms},
                               cache_hit, "compile");
    if (auto remembered = accel::remember_active_board_for_prewarm(root, run.target); !remembered) {
        log::write(log::Level::warn, k_compile_accel_log_target,
                   fmt::format("[AUTO PREWARM] Could not remember {} for prewarm: {}", run.target.text(),
                               remembered.error().message));
    }
}

// A board without a package of its own is remembered under its FQBN, as the UI looks it up.
void record_compile_success(dispatch::CommandContext& context, const CompileRequestBody& request) {
    const Result<fs::path> root = context.paths.toolchain_root();
    const std::optional<std::string> core_version =
        root ? installed_core_version_for_fqbn(*root, *request.board.target) : std::nullopt;
    const std::string& fqbn = request.board.given;
    boards::record_board_success(context, request.board_package_id.value_or(fqbn), fqbn,
                                 core_version ? std::optional<std::string_view>(*core_version) : std::nullopt,
                                 records::BoardSuccessOperation::compile);
}

// Hands the result to `ready`, then writes what the compile leaves for later ones; none of it changes
// the result or can fail the compile. The board success is saved after the answer and the windows are
// told once it is kept; the metric's readers wait on the records gate, held from before the answer.
void answer_then_record(dispatch::CommandContext& context, const CompileRequestBody& request,
                        const PreparedCompile& run, const AttemptsEnd& end, const Result<std::string>& result,
                        const CompileResultReady& ready) {
    const std::shared_lock recording(context.compile_accel->records_gate);
    const bool recorded = result && !run.flags.quiet;
    if (ready) {
        ready(result);
    }
    if (!recorded) {
        return;
    }
    const auto records_start = Clock::now();
    remember_compile(*context.compile_accel, run, *end.outcome);
    if (!run.flags.candidate) {
        record_compile_success(context, request);
    }
    // The run's log ended with its answer: the page reads no line of a run after it.
    log::info("[Timing DIAG] Compile records: {}ms", whole_ms(Clock::now() - records_start));
}

}  // namespace

engine::libraries::LibraryContext& CompileServices::library_context(const fs::path& toolchain_root,
                                                                    const dispatch::ApplicationPaths& paths) {
    std::lock_guard lock(m_libraries_mutex);
    if (!m_libraries) {
        const auto desktop_data = paths.desktop_data_root();
        m_libraries = engine::libraries::new_build_library_context(
            toolchain_root, desktop_data ? std::optional<fs::path>(*desktop_data) : std::nullopt);
    }
    return *m_libraries;
}

void CompileServices::keep_libraries(runtime::ThreadPool& pool, engine::libraries::LibraryRequest request) {
    std::shared_ptr<engine::libraries::LibraryContext> libraries;
    {
        std::lock_guard lock(m_libraries_mutex);
        libraries = m_libraries;
    }
    if (!libraries) {
        return;
    }
    pool.execute([libraries = std::move(libraries), request = std::move(request)] {
        engine::libraries::prepare_library_offers(*libraries, request);
        if (auto written = libraries->write_kept(); !written) {
            log::warn("Could not keep the library resolutions: {}", written.error().message);
        }
    });
}

void CompileServices::prepare_first_compile(const engine::sysroot::Sysroot& sysroot,
                                            const dispatch::ApplicationPaths& paths,
                                            const engine::fqbn::BoardTarget& board) {
    if (sysroot.content_digests) {
        sysroot.content_digests->load();
    }
    if (sysroot.kept_signatures) {
        sysroot.kept_signatures->load();
    }
    engine::libraries::LibraryContext& libraries = library_context(sysroot.root, paths);
    libraries.kept_resolutions.load();
    engine::libraries::prepare_library_offers(libraries,
                                              {.command = engine::libraries::LibraryCommand::compile,
                                               .board = board,
                                               .resolved = board,
                                               .board_key = {},
                                               .toolchain_root = sysroot.root,
                                               .sketch_code = {},
                                               .scope_sources = nullptr,
                                               .extra_library = std::nullopt,
                                               .phase_markers = engine::libraries::PhaseMarkers::off});
}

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
    const std::shared_lock package_gate(accel_state.package_gate);
    std::optional<ForegroundBuildGuard> foreground_guard = acquire_foreground_build_guard(accel_state);
    print_phase(flags, "guards-acquired");

    RunResources resources;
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
    std::optional<std::string> source_map =
        ZARN_TRY(normalize_compile_sourcemap(request.code, request.source_map_json));
    if (resources.registration && !flags.candidate) {
        const fs::path temp_root = ZARN_TRY(context.paths.temp_root());
        resources.tracker = std::make_shared<runtime::PoisonMutex<SketchAliasTracker>>(
            new_sketch_alias_tracker(resources.registration->run_id(), request.code,
                                     engine::pipeline::build_cache::build_cache_root(temp_root)));
    }
    const auto total_start = Clock::now();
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
    if (!end.outcome) {
        return std::string(k_silent_skipped_result);
    }
    std::optional<PendingRecognition> recognition = start_recognition(services, request, run, end);
    Result<std::string> result = compile_result(request, run, sink, resources, end, compile_phase_start);
    // The page observes the run's resources and may ask for its feedback report as soon as it has the
    // answer: both are kept first.
    if (result && recognition) {
        if (std::optional<observation::RecognitionSnapshot> snapshot = recognition->snapshot.get()) {
            services.recognition_snapshots().keep(recognition->run_id, std::move(*snapshot));
        }
    }
    if (result && feedback) {
        feedback->set_succeeded();
    }
    feedback.reset();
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
    services.keep_libraries(context.blocking_pool, library_request(request, run, {}, nullptr));
    if (budgeted) {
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

bool is_quiet(const CompileRequestBody& request) {
    return request.silent.value_or(false) || request.qualification.value_or(false);
}

}  // namespace zarn::app::compile
