/*
 * Recompiles a project's recorded last working version and answers a JSON record of the result.
 * Control runs straight down rebuild_last_working_version: it takes the gates, registers the run,
 * loads the record, checks the environment and profile, fills the request, compiles under the
 * compile lock and settles the artifact gate. The first failure returns at once, so no compile
 * starts before the checks have passed. The toolchain lease taken during the environment check
 * supplies the identity for the permission check and the build signature, and goes into the
 * compile request itself.
 */
#include "app/compile/locked_rebuild/locked_rebuild.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/accel/compile_lock/compile_lock.hpp"
#include "app/accel/compile_state/compile_accel_settings.hpp"
#include "app/boards/board_lookups.hpp"
#include "app/compile/artifact_check/artifact_check.hpp"
#include "app/compile/build_log/build_log.hpp"
#include "app/compile/foreground_guard/foreground_guard.hpp"
#include "app/compile/target_proof/target_proof.hpp"
#include "app/forge/qualification_store/local_qualification.hpp"
#include "app/forge/route_decision/route_decision.hpp"
#include "app/projects/last_working_version/version_reader.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "base/json/writer.hpp"
#include "base/path_text/path_text.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/fqbn/cache_key.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "engine/libraries/path_keys.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"
#include "engine/pipeline/compile_worker/compile_worker.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/processes/foreground_builds.hpp"

namespace zarn::app::compile {
namespace {

namespace fs = std::filesystem;
namespace lwv = projects::last_working_version;
using Clock = std::chrono::steady_clock;
using dispatch::BodyInput;
using dispatch::CommandOutcome;
using engine::build_services::CompileProfileKind;
using engine::orchestrator::CompileOutcome;

// Reported as the artifact gate of a quick-fast rebuild, for which no upload manifest is recorded.
constexpr std::string_view k_quick_fast_gate =
    "compile-only: quick-fast baseline does not claim a newly packaged upload set";
constexpr std::string_view k_no_manifest_gate = "platform does not use a Zarn upload manifest";

// The rebuild's log lines and progress, marked as the rebuild's in the compile console.
class RebuildSink final : public engine::orchestrator::BuildEventSink {
public:
    using Emit = std::function<void(std::string_view, json::Value)>;
    explicit RebuildSink(Emit emit) : m_emit(std::move(emit)) {}

    void log_line(std::string_view line) override { m_emit(k_build_log_event, json::Value(line)); }
    // The prefix goes on progress messages; log lines pass through unchanged.
    void progress(float percent, std::string_view text) override {
        json::Object payload;
        payload.set("percentage", static_cast<double>(percent));
        payload.set("message", fmt::format("{}{}", k_locked_rebuild_progress_prefix, text));
        m_emit(k_build_progress_event, json::Value(std::move(payload)));
    }

private:
    Emit m_emit;
};

// The recorded profile text, matched byte for byte.
std::optional<CompileProfileKind> recorded_profile(std::string_view text) {
    // The text is compared with that of each kind in this list. A kind added to the enum but not
    // here would make its records fail as unsupported.
    for (const CompileProfileKind kind : {CompileProfileKind::quick_fast, CompileProfileKind::shared_fast,
                                          CompileProfileKind::portable_fast, CompileProfileKind::release}) {
        if (engine::orchestrator::compile_profile_text(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

// A fast profile is rebuilt only while Forge still grants it to this exact target, asked as a compile
// asks: with this host and the local qualification of the recorded sketch.
Result<void> check_fast_permission(CompileProfileKind profile, const fs::path& sysroot,
                                   const projects::state_documents::LastWorkingVersion& record,
                                   const engine::fqbn::BoardTarget& board, const std::string& cli_version,
                                   const std::string& toolchain_key) {
    // The other profiles need no grant, so they pass without asking Forge.
    if (profile != CompileProfileKind::quick_fast && profile != CompileProfileKind::shared_fast) {
        return {};
    }
    // The core version, CLI version and toolchain key are those found now, while the sketch is the
    // recorded one.
    const forge::FastBuildContractDecision decision =
        forge::decide_fast_build_contract(forge::local_fast_build_contract_request(
            sysroot, engine::fqbn::forge_board_text(board), installed_core_version_for_fqbn(sysroot, board),
            cli_version, toolchain_key, record.project.generated_code));
    // The two fast profiles have separate grants: quick_fast reads the compile grant, shared_fast
    // the upload grant.
    const bool granted = profile == CompileProfileKind::quick_fast ? decision.profiles.compile_quick_fast
                                                                   : decision.profiles.upload_shared_fast;
    // Both must hold. An allow_fast decision that grants the other profile is refused here, with
    // the reason codes in the message.
    if (decision.decision == forge::ForgeRouteDecision::allow_fast && granted) {
        return {};
    }
    json::Array codes;
    for (const forge::ForgeStatus code : decision.reason_codes) {
        codes.emplace_back(std::string(forge::forge_status_text(code)));
    }
    return fail(
        "锁定依赖复编译已阻止：记录使用快速档案，但当前目标没有该操作与档位对应的 Zarn Forge 资格（{}）。"
        "请恢复原环境或改用已验证的可用版本固件。",
        json::write(json::Value{std::move(codes)}));
}

// Board, Arduino CLI and toolchain as they are now must be those of the version; `board` is the
// record's board, decoded here where the record's text is read.
Result<TargetLease> check_recorded_environment(dispatch::CommandContext& context, const fs::path& sysroot,
                                               const projects::state_documents::LastWorkingVersion& record,
                                               std::string& cli_version, engine::fqbn::BoardTarget& board) {
    // cli_version and board are filled on the way and belong to the caller. They can be set even
    // when a later check fails, so they may be used only after success.
    const auto& environment = record.environment;
    // The project's board is resolved afresh and compared as whole text, so any difference in the
    // resolved string, board options included, blocks the rebuild.
    const std::string current = ZARN_TRY(boards::resolve_target_board(context, record.project.board));
    if (current != environment.fqbn) {
        return fail("锁定依赖复编译已阻止：当前板卡解析为 {}，可用版本记录为 {}", current, environment.fqbn);
    }
    cli_version = engine::build_services::resolve_arduino_cli_version(sysroot);
    if (cli_version != environment.arduino_cli_version) {
        return fail("锁定依赖复编译已阻止：Arduino CLI 已变化（记录：{}；当前：{}）",
                    environment.arduino_cli_version, cli_version);
    }
    // At this point the recorded text equals the current one, so decoding the record gives the
    // board as it is resolved now.
    board = ZARN_TRY(engine::fqbn::decode_resolved_board(environment.fqbn));
    TargetLease lease =
        ZARN_TRY(start_target_toolchain_lease(context.target_preproofs->cache, sysroot, board));
    // Compared on the lease that is returned, so the identity that was checked is the one the
    // compile request later carries.
    if (lease.lease.toolchain_identity != environment.toolchain_key) {
        return fail(
            "锁定依赖复编译已阻止：Core、工具链或板卡配置内容已经变化。请先恢复对应环境，"
            "不能用当前全局环境冒充原基线。");
    }
    return lease;
}

// The compile on its worker under the compile gate; the gate's own texts on cancellation.
Result<CompileOutcome> compile_locked(dispatch::CommandContext& context,
                                      const engine::orchestrator::CompileRequest& compile,
                                      const engine::orchestrator::CompileHost& host,
                                      const engine::build_services::SharedBuildCancelHandle& cancel) {
    // The run's cancel handle goes into the lock request, which lets a cancel also end the wait
    // for the lock.
    const accel::CompileLockRequest lock_request{.board = compile.board, .cancel = cancel};
    auto locked = accel::run_with_compile_lock(
        *context.compile_accel, lock_request, [&](const engine::build_services::BuildContext& build) {
            engine::pipeline::BuildScope scope;
            // Hands the context given by the lock on to the worker, so the worker's build runs
            // under the context of this lock.
            scope.build_context = build;
            // The inner lambda keeps its own copy of host, while the sink and request come from
            // the worker. That copy still holds a pointer into the services, which must outlive
            // the compile.
            return engine::pipeline::spawn_compile_worker(
                RebuildSink(context.emit_event), compile, scope,
                [host](RebuildSink& sink, const engine::orchestrator::CompileRequest& request,
                       const engine::pipeline::CompileWorkerContext& worker) {
                    return engine::orchestrator::run_compile_pipeline(sink, request, worker, host);
                });
        });
    // The lock has three outcomes: a failure with its own text, a skip reported as a cancelled
    // wait, and a completed run. A completed run can still hold a failed compile, which is passed
    // on as it is.
    if (auto* failed = std::get_if<accel::CompileLockFailed>(&locked)) {
        return fail(std::move(failed->text));
    }
    if (std::holds_alternative<accel::CompileLockSkipped>(locked)) {
        return fail(std::string(accel::k_cancelled_waiting));
    }
    return std::move(std::get<accel::CompileLockCompleted<Result<CompileOutcome>>>(locked).result);
}

Result<std::string> artifact_gate(CompileProfileKind profile, const CompileOutcome& outcome,
                                  const engine::fqbn::BoardTarget& board, std::string_view signature) {
    // Returns before the manifest step, so a quick-fast rebuild leaves no upload manifest behind.
    if (profile == CompileProfileKind::quick_fast) {
        return std::string(k_quick_fast_gate);
    }
    // An error here fails the whole rebuild, even though the compile itself succeeded.
    const auto note =
        ZARN_TRY(record_upload_artifact_manifest(outcome.build_path, board, signature, outcome.log));
    // An empty note is no error; it is replaced by the fixed text for platforms without a
    // manifest.
    return note ? *note : std::string(k_no_manifest_gate);
}

}  // namespace

Result<std::string> rebuild_last_working_version(dispatch::CommandContext& context, CompileServices& services,
                                                 std::string_view project_path) {
    accel::CompileAccelState& accel_state = *context.compile_accel;
    // Held in shared mode until the function returns: other shared holders can go on, but an
    // exclusive holder has to wait until the rebuild is over.
    const std::shared_lock package_gate(accel_state.package_gate);
    // Also kept to the end, so the rebuild counts as a foreground build during its checks as well
    // as its compile.
    const std::optional<ForegroundBuildGuard> foreground_guard = acquire_foreground_build_guard(accel_state);
    // Each rebuild registers under a fresh random id. The registration lives until return, so a
    // cancel that waits for the run's end waits for this function to finish.
    const std::string run_id = uuid::to_hyphenated_text(ZARN_TRY(uuid::random_uuid_v4()));
    const engine::processes::ForegroundBuildRegistration registration =
        ZARN_TRY(engine::processes::register_foreground_build(context.foreground, run_id));

    const fs::path store = ZARN_TRY(context.paths.desktop_data_root()) / lwv::k_last_working_version_folder;
    const lwv::LockedRebuildInputs inputs =
        ZARN_TRY(lwv::load_last_working_version_for_rebuild(store, project_path));
    // Both references point into inputs, which therefore has to stay alive for the rest of the
    // function.
    const auto& record = inputs.version_record;
    const auto& environment = record.environment;
    const engine::sysroot::Sysroot sysroot = ZARN_TRY(services.sysroot());
    std::string cli_version;
    engine::fqbn::BoardTarget board;
    // Kept in a local so that the lease lasts beyond the compile that uses it.
    const TargetLease lease =
        ZARN_TRY(check_recorded_environment(context, sysroot.root, record, cli_version, board));
    const std::optional<CompileProfileKind> profile = recorded_profile(environment.compile_profile);
    if (!profile) {
        return fail("锁定依赖复编译已阻止：记录的编译档案不受支持 {}", environment.compile_profile);
    }
    ZARN_TRY(check_fast_permission(*profile, sysroot.root, record, board, cli_version,
                                   lease.lease.toolchain_identity));

    engine::orchestrator::CompileRequest compile;
    // A fixed order of the roots keeps the signature independent of how the snapshots are listed:
    // B, A and A, B give the same list.
    compile.libraries = engine::libraries::canonicalize_and_sort_paths(inputs.library_roots);
    std::vector<std::string> library_texts;
    for (const fs::path& root : compile.libraries) {
        library_texts.push_back(path_text::path_to_text(root));
    }
    // The same signature is handed to the artifact gate after the compile, so the manifest
    // describes the build that was requested.
    compile.build_signature = engine::build_services::compute_fast_build_signature(
        board, cli_version, lease.lease.toolchain_identity, library_texts);
    // The job count comes from the present settings, not from the record.
    compile.jobs = accel::effective_max_jobs(accel::load_compile_accel_settings(sysroot.root));
    // Started after the checks, so elapsedMs covers the wait for the compile lock, the compile and
    // the artifact gate, but not loading or checking the record.
    const auto start = Clock::now();
    // The sketch comes from the record, so later edits to the project do not enter the rebuild.
    compile.code = record.project.generated_code;
    compile.workspace_fingerprint = record.project.workspace_sha256;
    compile.board = board;
    compile.profile = *profile;
    // Marks the request as locked; the cache key beside it is derived from the record's clean
    // build key.
    compile.locked = true;
    compile.locked_cache_key = ZARN_TRY(engine::fqbn::locked_build_identity_key(inputs.clean_build_key));
    compile.sysroot = sysroot;
    compile.toolchain_lease = lease.lease;
    const engine::orchestrator::CompileHost host{ZARN_TRY(context.paths.temp_root()),
                                                 &services.first_project_generation()};
    // Passes this run's own handle, so cancelling the registered id reaches the lock wait and the
    // worker.
    const CompileOutcome outcome = ZARN_TRY(compile_locked(context, compile, host, registration.cancel()));
    const std::string gate =
        ZARN_TRY(artifact_gate(*profile, outcome, board, compile.build_signature));

    // Reached only when all steps have succeeded, which is why status is a constant.
    json::Object result;
    result.set("artifactGate", gate);
    result.set("buildPath", path_text::path_to_text(outcome.build_path));
    result.set("compileProfile", environment.compile_profile);
    result.set("dependencyCount", static_cast<std::uint64_t>(compile.libraries.size()));
    result.set("elapsedMs",
               static_cast<std::uint64_t>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    result.set("fqbn", environment.fqbn);
    // Constant as well, since the request's library list was filled from the record's snapshots
    // alone.
    result.set("globalLibrariesUsed", false);
    result.set("lockSha256", record.lock.sha256);
    result.set("log", outcome.log);
    result.set("optimization", environment.optimization);
    result.set("status", "passed");
    // The layout sorts the keys, so the order of the set calls above does not show in the text.
    return json::write(json::Value{std::move(result)}, json::Layout::compact_sorted);
}

// The body keeps a reference to services, which must outlive the returned table.
dispatch::CommandBodies locked_rebuild_command_bodies(CompileServices& services) {
    return {
        {"rebuild_last_working_version_locked",
         [&services](const BodyInput& input) -> CommandOutcome {
             auto rebuilt =
                 rebuild_last_working_version(input.context, services, input.arguments.text("projectPath"));
             if (!rebuilt) {
                 return std::unexpected(json::Value(rebuilt.error().message));
             }
             // The record is already JSON text and is wrapped as a string value, so the receiver
             // has to parse that string to reach the fields.
             return json::Value(std::move(*rebuilt));
         }},
    };
}

}  // namespace zarn::app::compile
