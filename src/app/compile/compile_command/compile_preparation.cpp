/*
 * Takes a compile from its checked request to a filled PreparedCompile, and then to the request
 * the orchestrator builds from. prepare_compile settles the toolchain root, board and target,
 * takes the toolchain lease on a second thread, resolves the libraries and hands over to
 * settle_compile_run for signature, route and profile. The run is filled step by step and later
 * helpers read what earlier ones wrote: the signature needs the libraries and the lease, the
 * certificate needs the route decision, and the profile needs the access that the certificate
 * opens. Changing that order would make a step work on default values.
 */
#include "app/compile/compile_command/compile_run.hpp"

namespace zarn::app::compile::request_run {
namespace {

// Only its presence is tested here, not its value, and it changes only which log lines are
// written.
constexpr std::string_view k_v9_config_variable = "ZARN_V9_CONFIG";

// The library set as a debugging list: ["a", "b"].
std::string debug_path_list(const std::vector<fs::path>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The {:?} format quotes and escapes the text, so a backslash in a path shows up doubled.
        out += fmt::format("{}{:?}", i == 0 ? "" : ", ", path_text::path_to_text(paths[i]));
    }
    return out + "]";
}

// Gives the codes as a JSON array of their texts, in the order the decision lists them.
std::string reason_codes_text(const forge::FastBuildContractDecision& decision) {
    json::Array codes;
    for (const forge::ForgeStatus code : decision.reason_codes) {
        codes.emplace_back(std::string(forge::forge_status_text(code)));
    }
    return json::write(json::Value{std::move(codes)});
}

// A quick-fast build lets a running warm-up of the same code and board know the signature it builds
// for, so the warm-up's result stays usable.
void patch_warmup_signature_hint(accel::CompileAccelState& state, const engine::fqbn::BoardTarget& board,
                                 const std::string& code_hash, const std::string& signature) {
    const std::string& fqbn = board.text();
    // Held until the function returns, so the entry cannot be removed or replaced between the
    // lookup and the write.
    auto warmups = state.active_warmups.lock();
    const auto found = warmups->find(board.base());
    // Entries are keyed by the board's base, but a signature belongs to the full board text. The
    // same base with other board options must therefore not match, and a hint that is already set
    // is kept.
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
    // A certificate takes precedence in the log: with one, the line for a probe with a named
    // operation and profile is left out.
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
    // An open qualification gets probe access even when a certificate was found, so the mode alone
    // does not tell whether the certificate line was already written.
    if (!run.certificate_context &&
        run.native_relink_access.mode == engine::pipeline::NativeRelinkAccessMode::qualification_probe) {
        log_line(
            sink,
            "[INFO] Zarn Forge NativeRelinkCompileOnly qualification probe enabled for this target Release "
            "request.");
    }
    // Explains a plain platform build. It is left out with the V9 variable set, because the first
    // line then already announced that the native route is checked afterwards.
    if (run.decision.decision == forge::ForgeRouteDecision::force_platform && !run.certificate_context &&
        !run.flags.phase_markers && !v9_config) {
        log_line(sink,
                 "[INFO] Zarn Forge native route: this exact host/Core/toolchain/FQBN has no passing A/B "
                 "performance "
                 "certificate; using unmodified Arduino CLI Release.");
    }
}

// The archive identity an installed esp32 "3.3.6-cn" mirror Core records; none for any other Core.
std::optional<forge::InstalledCoreArchiveIdentity> esp32_mirror_archive(
    const fs::path& sysroot, const engine::fqbn::BoardTarget& board, const std::optional<std::string>& core) {
    // Without a known Core version the installed identity is not looked up at all.
    const auto identity = core ? read_esp32_cn_installed_identity(sysroot, board, *core) : std::nullopt;
    if (!identity) {
        return std::nullopt;
    }
    return forge::InstalledCoreArchiveIdentity{.checksum = identity->sha256, .size = identity->size};
}

// A compile the user started on a NativeRelink board may rely on a certificate of its exact target.
void resolve_certificate_context(PreparedCompile& run) {
    // Returning here leaves certificate_context as new_compile_run left it, so a quiet compile can
    // reach NativeRelink only as an open qualification.
    if (run.flags.quiet || !forge::is_native_relink_board(run.target)) {
        return;
    }
    // Both this version and esp32_archive are written by decide_forge_route, which has to run
    // first.
    const std::optional<std::string>& core = run.decision.core_version;
    const std::string& toolchain_identity = run.lease.lease.toolchain_identity;
    const auto mirror_key = forge::esp32_mirror_toolchain_key(run.target, core, run.esp32_archive.has_value(),
                                                              toolchain_identity);
    run.certificate_context =
        forge::build_native_relink_certificate_context(run.sysroot.root, run.target, core, run.cli_version,
                                                       toolchain_identity, run.esp32_archive, mirror_key);
    // True only when all three hold. An ordinary Core with a valid certificate leaves it false,
    // and an absent Core version compares unequal to the text.
    run.esp32_mirror_verified = run.certificate_context && core == "3.3.6-cn" && mirror_key;
}

// An open qualification compile of a NativeRelink board is the controlled probe of the route; any
// other compile has access only through its target's certificate.
Result<engine::pipeline::NativeRelinkAccess> native_relink_access_for(const CompileRequestBody& request,
                                                                      const PreparedCompile& run) {
    // Qualification without a named operation and profile is the open form; with them, the request
    // carries a probe and counts as a measurement of that one profile.
    const bool open_qualification =
        request.qualification_decision.qualification && !request.qualification_decision.probe;
    const bool probe = open_qualification && forge::is_native_relink_board(run.target);
    if (!probe && !run.certificate_context) {
        return engine::pipeline::NativeRelinkAccess{};
    }
    const engine::toolchain_identity::ToolchainIdentityLease& lease = run.lease.lease;
    // The lambda keeps a reference to the lease inside run, so this binding must not be used once
    // run has been moved or destroyed.
    const engine::pipeline::LeaseBinding binding{
        lease.toolchain_identity, [&lease](const fs::path& sysroot, const engine::fqbn::BoardTarget& board) {
            return engine::pipeline::check_toolchain_identity_lease(lease, sysroot, board);
        }};
    // Tested before the certificate, so an open qualification stays a probe even on a target that
    // has one.
    if (probe) {
        return engine::pipeline::native_relink_qualification_probe_id(&engine::pipeline::validate_lease_root,
                                                                      run.sysroot.root, run.target, binding);
    }
    // The dereference holds because a run with neither probe nor certificate has already returned
    // above.
    return engine::pipeline::native_relink_certificate_id(&engine::pipeline::validate_lease_root,
                                                          run.sysroot.root, run.target, binding,
                                                          *run.certificate_context);
}

// The Forge route decision of the run's target for a sketch of `code`, with its Core and the ESP32
// mirror's archive identity.
void decide_forge_route(PreparedCompile& run, std::string_view code) {
    const auto core_version = installed_core_version_for_fqbn(run.sysroot.root, run.target);
    // Kept on the run and not in a local, because resolve_certificate_context needs the same
    // archive identity again after the decision.
    run.esp32_archive = esp32_mirror_archive(run.sysroot.root, run.target, core_version);
    run.decision = forge::decide_fast_build_contract(
        forge::local_fast_build_contract_request(run.sysroot.root, engine::fqbn::forge_board_text(run.target),
                                                 core_version, run.cli_version,
                                                 run.lease.lease.toolchain_identity, code),
        run.esp32_archive);
}

// The run's NativeRelink access and the profile it builds with, once its route is decided.
Result<void> decide_profile(const CompileRequestBody& request, PreparedCompile& run) {
    run.native_relink_access = ZARN_TRY(native_relink_access_for(request, run));
    // The order of the cases matters. A named probe sets the profile whatever the route decision
    // says, so a request for quick-fast builds quick-fast even where the decision is block.
    // Otherwise open NativeRelink access means a release build, unless the route is blocked. What
    // remains follows the decision, and an error from that mapping ends the compile.
    if (const auto& probe = request.qualification_decision.probe) {
        run.profile = probe->profile;
    } else if (run.native_relink_access.mode != engine::pipeline::NativeRelinkAccessMode::disabled &&
               run.decision.decision != forge::ForgeRouteDecision::block) {
        // The route's evidence is a Release build.
        run.profile = CompileProfileKind::release;
    } else {
        run.profile = ZARN_TRY(forge::forge_compile_profile(run.decision));
    }
    return {};
}

}  // namespace

// The library stage's request for this compile, reading `code` and `sources` of the sketch.
engine::libraries::LibraryRequest library_request(const CompileRequestBody& request, const PreparedCompile& run,
                                                  std::string code, const engine::libraries::SourceFiles* sources) {
    // Without a package scope the key is the board text with its colons replaced:
    // "arduino:avr:uno" becomes "arduino_avr_uno". A package scope is used unchanged.
    std::string board_key = run.board_package_scope.value_or(run.target.text());
    if (!run.board_package_scope) {
        std::ranges::replace(board_key, ':', '_');
    }
    // Carries both the board as requested and the resolved target. The requested one is
    // dereferenced unchecked, so callers must have ruled out a board that failed to decode, as
    // prepare_compile does. scope_sources is a bare pointer that the caller has to keep alive.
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
        .compiler_search = run.compiler_search,
    };
}

// The sketch's libraries as they are installed now.
engine::libraries::LibraryResolution resolve_run_libraries(
    dispatch::CommandContext& context, CompileServices& services, const engine::pipeline::BuildScope& scope,
    const CompileRequestBody& request, const PreparedCompile& run, const CompileEventSink& sink) {
    // Held in a local until the resolution returns, because the library request gets only the raw
    // pointer to these sources.
    const engine::pipeline::SharedCompileScope project_sources =
        engine::pipeline::current_compile_scope(scope);
    engine::libraries::LibraryContext& libraries = services.library_context(run.sysroot.root, context.paths);
    return engine::libraries::resolve_sketch_libraries(
        libraries, library_request(request, run, request.code, project_sources.get()),
        engine::libraries::LibraryOutput{.build_log = [&sink](std::string_view line) {
            sink.emit_compile_log_line(std::string(line) + "\n");
        }});
}

// The build signature names the library folders, so it follows the resolution.
std::string run_build_signature(const PreparedCompile& run) {
    // Reads cli_version, the lease and the libraries from the run. Called before they are filled,
    // it would give a signature for empty values without any error.
    std::vector<std::string> library_texts;
    for (const fs::path& folder : run.libraries.libraries) {
        library_texts.push_back(path_text::path_to_text(folder));
    }
    return engine::build_services::compute_fast_build_signature(
        run.target, run.cli_version, run.lease.lease.toolchain_identity, library_texts);
}

// Sets only what is known before the lease and the libraries are. The other fields keep their
// defaults until prepare_compile and settle_compile_run fill them.
PreparedCompile new_compile_run(RunFlags flags, engine::sysroot::Sysroot sysroot, fs::path temp_root,
                                engine::fqbn::BoardTarget target,
                                const accel::CompileAccelSettings& settings) {
    PreparedCompile run;
    run.flags = flags;
    run.sysroot = std::move(sysroot);
    run.temp_root = std::move(temp_root);
    run.target = std::move(target);
    run.jobs = accel::effective_max_jobs(settings);
    run.cache_limit_mb = settings.cache_limit_mb;
    return run;
}

// Expects a run whose libraries are already resolved. On an error the caller drops the run, so a
// half-filled one does not leave prepare_compile.
Result<void> settle_compile_run(dispatch::CommandContext& context, const CompileRequestBody& request,
                                PreparedCompile& run, TakenLease lease, const CompileEventSink& sink) {
    const auto cli_start = Clock::now();
    run.cli_version = engine::build_services::resolve_arduino_cli_version(run.sysroot.root);
    log_line(sink, "[Timing DIAG] identity cli: {}ms", whole_ms(Clock::now() - cli_start));

    // A failed lease is reported here and not where it was awaited, so the library lines and the
    // cli timing are in the log before the compile ends. Only the inner result is moved out, which
    // leaves lease.time readable below.
    run.lease = ZARN_TRY(std::move(lease.lease));
    log_line(sink, "[Timing DIAG] identity toolchain lease ({}): {}ms", run.lease.source,
             whole_ms(lease.time));
    print_phase(run.flags, "toolchain-identity-ready");

    const auto signature_start = Clock::now();
    run.build_signature = run_build_signature(run);
    log_line(sink, "[Timing DIAG] identity build signature: {}ms", whole_ms(Clock::now() - signature_start));

    const auto decision_start = Clock::now();
    decide_forge_route(run, request.code);
    log_line(sink, "[Timing DIAG] identity Forge decision: {}ms", whole_ms(Clock::now() - decision_start));
    // Comes after the route decision because that is where the installed Core version is recorded.
    // A request that expects no version skips the check; one that expects a version is refused
    // both when another is installed and when none was found.
    if (request.expected_core_version && run.decision.core_version != request.expected_core_version) {
        return fail(std::string(k_candidate_core_changed));
    }
    const auto context_start = Clock::now();
    resolve_certificate_context(run);
    log_line(sink, "[Timing DIAG] identity certificate context: {}ms",
             whole_ms(Clock::now() - context_start));

    // Needs the certificate context from the step above, and must precede the Forge lines, which
    // print the profile and the access mode.
    ZARN_TRY(decide_profile(request, run));
    print_phase(run.flags, "native-relink-access-ready");
    log_forge_lines(context, sink, request, run);
    return {};
}

// From the guards to the hand-over: toolchain root, board, libraries, identity, signature, route and
// profile. Writes the build log's preparation lines.
Result<PreparedCompile> prepare_compile(dispatch::CommandContext& context, CompileServices& services,
                                        const engine::pipeline::BuildScope& scope,
                                        const CompileRequestBody& request, const CompileEventSink& sink,
                                        RunFlags flags, Clock::time_point total_start) {
    accel::CompileAccelState& accel_state = *context.compile_accel;
    engine::sysroot::Sysroot sysroot = ZARN_TRY(services.sysroot());
    fs::path temp_root = ZARN_TRY(context.paths.temp_root());
    print_phase(flags, "sysroot-ready");
    // A board that could not be decoded is kept in the request as an error and reported only here,
    // after the toolchain root and the temp root have been obtained.
    if (!request.board.target) {
        return std::unexpected(request.board.target.error());
    }
    const engine::fqbn::BoardTarget& board = *request.board.target;
    std::string package_scope = ZARN_TRY(
        check_board_package_identity(board, request.board_package_id, boards::board_package_roots(context)));

    // Quiet and candidate compiles show no progress and leave the user's warm-ups alone, here and
    // in the two later places with the same test.
    if (!flags.quiet && !flags.candidate) {
        sink.emit_compile_progress(1.0F, k_initializing_environment);
    }
    engine::fqbn::BoardTarget target = ZARN_TRY(boards::resolve_target_board(context, board));
    if (!flags.quiet && !flags.candidate) {
        accel::clear_all_warmup_state(accel_state);
        // This first pass runs before the code hash is computed and the signature exists, so it
        // passes neither. The second pass near the end has both.
        cancel_conflicting_warmups(accel_state, std::nullopt, std::nullopt, target);
    }
    print_phase(flags, "fqbn-resolved");
    // The toolchain's lease looks at the toolchain while the settings are read; the library resolution
    // follows it, judging the sketch's headers by that toolchain's search. Their lines keep their order.
    std::future<TakenLease> lease = std::async(
        std::launch::async, [&proofs = context.target_preproofs->cache, root = sysroot.root, target] {
            // Measured inside the task, so the logged time is that of the lease itself and not of
            // the wait for it.
            const auto lease_start = Clock::now();
            // A failure travels inside TakenLease as a value, so get() hands it over like a
            // success and the caller decides when to report it.
            Result<TargetLease> taken = start_target_toolchain_lease(proofs, root, target);
            return TakenLease{std::move(taken), Clock::now() - lease_start};
        });

    const accel::CompileAccelSettings settings = accel::load_compile_accel_settings(sysroot.root);
    // The sysroot and target are moved away here while the lease task may still be running, which
    // is why that task captured its own copies of the root and the target.
    PreparedCompile run =
        new_compile_run(flags, std::move(sysroot), std::move(temp_root), std::move(target), settings);
    run.total_start = total_start;
    // The run stores only a pointer into the services, so they must outlive it.
    run.first_project_generation = &services.first_project_generation();
    // The scope is kept only when the request named a package and the checked scope equals that
    // name without surrounding white space: " pkg " matches "pkg". Otherwise the library key falls
    // back to the board text.
    if (request.board_package_id && package_scope == text::trim_white_space(*request.board_package_id)) {
        run.board_package_scope = std::move(package_scope);
    }
    log_line(sink, "[INFO] Compile parallel jobs: {}", run.jobs);
    log_line(sink, "[Timing DIAG] init+fqbn+arch: {}ms", whole_ms(Clock::now() - total_start));

    // Blocks until the lease task ends. The wait falls before library_start, so it counts in
    // neither the library nor the identity duration.
    TakenLease taken_lease = lease.get();
    const auto library_start = Clock::now();
    // With a failed lease there is no toolchain identity to search by. The libraries are still
    // resolved with the default compiler_search, and settle_compile_run then returns the lease's
    // error.
    if (taken_lease.lease) {
        run.compiler_search = services.compiler_searches().search_for(
            taken_lease.lease->lease.toolchain_identity, run.sysroot.root, run.target);
    }
    run.libraries = resolve_run_libraries(context, services, scope, request, run, sink);
    print_phase(flags, "libraries-resolved");
    const auto library_duration = Clock::now() - library_start;

    const auto identity_start = Clock::now();
    // Goes to standard output and not to the sink, so it is not part of the build log.
    fmt::print("[LibShim] Final Libs passed to builder (sorted): {}\n",
               debug_path_list(run.libraries.libraries));
    ZARN_TRY(settle_compile_run(context, request, run, std::move(taken_lease), sink));

    const auto identity_duration = Clock::now() - identity_start;
    log_line(sink, "[Timing DIAG] cli_version+toolchain+signature: {}ms", whole_ms(identity_duration));
    fmt::print("[Timing] Library scan + shim: {:.1f}s\n", whole_seconds(library_duration));
    log_line(sink, "[Timing] Library resolution: {:.1f}s", whole_seconds(library_duration));

    // The fingerprint running warm-ups are listed with.
    const std::string code_hash = accel::hash_warmup_code(request.code);
    // Done before the cancelling pass below, so a warm-up of the same code and board already
    // carries the signature that this pass is given.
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
    // Counts from total_start, so it also covers the setup and the lease wait and can exceed the
    // sum of the two durations above.
    run.durations.precompile_ms = whole_ms(precompile);
    return run;
}

// Copies out of a fully prepared run and leaves it usable. The board is the resolved target, not
// the one the request named, and the libraries and their identities come from the same resolution,
// so they must be passed on together.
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

}  // namespace zarn::app::compile::request_run
