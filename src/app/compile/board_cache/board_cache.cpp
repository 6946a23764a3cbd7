#include "app/compile/board_cache/board_cache.hpp"

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/accel/cache_maintenance/cache_maintenance.hpp"
#include "app/accel/compile_state/compile_accel_settings.hpp"
#include "app/boards/board_lookups.hpp"
#include "app/compile/foreground_guard/foreground_guard.hpp"
#include "app/compile/target_proof/target_proof.hpp"
#include "app/forge/qualification_store/local_qualification.hpp"
#include "app/forge/route_decision/route_decision.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "engine/native_relink/qualification_token.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/cache_clearing/compile_cache_reset.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/pipeline/warm_up/warm_up_build.hpp"
#include "engine/processes/build_activity.hpp"

namespace zarn::app::compile {
namespace {

namespace fs = std::filesystem;
using engine::build_services::CompileProfileKind;
using engine::pipeline::cache_clearing::CompileCacheResetReport;

constexpr std::string_view k_generating_code = "Generating code";
constexpr std::string_view k_ready_install_refused =
    "Ready-install cold refused to continue without a validated exact-target Core";

template <class... Args>
void log_accel(log::Level level, fmt::format_string<Args...> format, Args&&... args) {
    log::write(level, k_compile_accel_log_target, fmt::format(format, std::forward<Args>(args)...));
}

// The profiles a warm-up of the board fills, decided as a compile of the warm-up's code decides its
// profile: first the one that compile takes (without a qualified fast build that is Release, and warming
// Release is what the next compile reuses), then shared-fast when uploads of the board may take it.
Result<std::vector<CompileProfileKind>> warmup_profiles(const fs::path& root,
                                                        const accel::PendingWarmup& warmup,
                                                        const TargetLease& lease) {
    const engine::fqbn::BoardTarget& board = warmup.board;
    const forge::FastBuildContractDecision decision =
        forge::decide_fast_build_contract(forge::local_fast_build_contract_request(
            root, engine::fqbn::forge_board_text(board), installed_core_version_for_fqbn(root, board),
            engine::build_services::resolve_arduino_cli_version(root), lease.lease.toolchain_identity,
            warmup.code.value_or("")));
    std::vector<CompileProfileKind> profiles = ZARN_TRY(forge::forge_warmup_profiles(decision));
    if (profiles.front() == CompileProfileKind::release) {
        log_accel(log::Level::info,
                  "[AUTO PREWARM] Zarn Forge skipped unqualified fast warmup for {}; platform-native build "
                  "remains available",
                  board.text());
    }
    return profiles;
}

// One claimed warm-up: the board's profiles, then the warm-up build in each, whatever the one before
// gave. A second profile is built only for a warm-up without code (the board's Core, not one sketch)
// while nothing else waits. Reports only to the log.
void build_board_warmup(dispatch::CommandContext& context, const engine::sysroot::Sysroot& sysroot,
                        const accel::PendingWarmup& warmup, runtime::CancellationToken cancel,
                        const std::function<bool()>& may_build_again) {
    auto ended_early = [&warmup](const Error& error) {
        log_accel(log::Level::warn, "[AUTO PREWARM] Warmup of {} ended early: {}", warmup.board.text(),
                  error.message);
    };
    struct Plan {
        fs::path temp_root;
        std::vector<CompileProfileKind> profiles;
    };
    const engine::fqbn::BoardTarget& board = warmup.board;
    auto planned = [&]() -> Result<Plan> {
        fs::path temp_root = ZARN_TRY(context.paths.temp_root());
        const TargetLease lease =
            ZARN_TRY(start_target_toolchain_lease(context.target_preproofs->cache, sysroot.root, board));
        std::vector<CompileProfileKind> profiles = ZARN_TRY(warmup_profiles(sysroot.root, warmup, lease));
        return Plan{std::move(temp_root), std::move(profiles)};
    }();
    if (!planned) {
        ended_early(planned.error());
        return;
    }
    const auto& [temp_root, profiles] = *planned;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (i > 0 && (warmup.code || !may_build_again())) {
            return;
        }
        auto built = engine::pipeline::warm_up::run_warmup_build(engine::pipeline::warm_up::WarmupRequest{
            .source_code = warmup.code,
            .build_signature = std::nullopt,
            .sysroot = sysroot,
            .board = board,
            .cancel = cancel.subscribe(),
            .jobs = accel::effective_max_jobs(accel::read_compile_accel_settings(sysroot.root)),
            .profile = profiles[i],
            .cache_root = engine::pipeline::build_cache::build_cache_root(temp_root),
        });
        if (!built) {
            ended_early(built.error());
        }
    }
}

Result<void> warmup_board(dispatch::CommandContext& context, CompileServices& services, BoardWarmups& warmups,
                          const dispatch::Arguments& arguments) {
    if (engine::native_relink::qualification_token().has_value()) {
        log::info("[Zarn Forge] Qualification session ignored a frontend board warmup request");
        return {};
    }
    // The board is decoded here, once for the queue, its lease and every profile it builds.
    engine::fqbn::BoardTarget board = ZARN_TRY(engine::fqbn::decode_resolved_board(
        ZARN_TRY(boards::resolve_target_board(context, arguments.text("fqbn")))));
    engine::sysroot::Sysroot sysroot = ZARN_TRY(services.sysroot());
    std::optional<std::string> code;
    if (const json::Value* given = arguments.find("code"); given != nullptr) {
        const std::string_view trimmed = text::trim_white_space(given->as_string());
        // The code view's placeholder while it generates is no sketch.
        if (!trimmed.empty() && trimmed.find(k_generating_code) == std::string_view::npos) {
            code = std::string(trimmed);
        }
    }
    warmups.scheduler().run_board_warmup(
        accel::new_warmup_request(std::move(sysroot), std::move(board), std::move(code)));
    return {};
}

enum class CacheReset { deep, first_project, ready_install };

Result<CompileCacheResetReport> run_reset(CacheReset reset, const fs::path& cache_root,
                                          const engine::sysroot::Sysroot& sysroot,
                                          const engine::fqbn::BoardTarget& board, CompileServices& services) {
    namespace clearing = engine::pipeline::cache_clearing;
    switch (reset) {
        case CacheReset::deep:
            return clearing::clear_board_compile_cache_dirs(cache_root, sysroot, board);
        case CacheReset::first_project:
            return clearing::clear_first_project_compile_cache(cache_root, sysroot, board,
                                                               services.first_project_generation());
        case CacheReset::ready_install: {
            const CompileCacheResetReport report = ZARN_TRY(clearing::clear_ready_install_compile_cache(
                cache_root, sysroot, board,
                engine::pipeline::expected_core_cache_identity(sysroot.root, board,
                                                               CompileProfileKind::quick_fast)));
            if (!report.prebuilt_core_preserved || !report.prebuilt_core_validated) {
                return fail(std::string(k_ready_install_refused));
            }
            return report;
        }
    }
    return fail("unknown cache reset");
}

// Clears one board's cache while nothing else may use it: the board counts as in use, its queued and
// running warm-ups are withdrawn, then cache maintenance owns the build cache and the board's lock is
// held. Everything is given back in the reverse order on every path.
Result<CompileCacheResetReport> clear_board_cache(dispatch::CommandContext& context,
                                                  CompileServices& services,
                                                  const dispatch::Arguments& arguments, CacheReset reset) {
    accel::CompileAccelState& state = *context.compile_accel;
    const engine::sysroot::Sysroot sysroot = ZARN_TRY(services.sysroot());
    const std::string fqbn = ZARN_TRY(boards::resolve_target_board(context, arguments.text("fqbn")));
    const fs::path temp_root = ZARN_TRY(context.paths.temp_root());
    // The board's cache entries are filed under the decoded board: the resolved text is decoded once here.
    const engine::fqbn::BoardTarget target = ZARN_TRY(engine::fqbn::BoardTarget::decode(fqbn));
    const std::string key = engine::processes::board_compile_key(target);

    const engine::processes::BoardCompileGuard guard =
        engine::processes::acquire_board_compile_guard(state.activity, target);
    accel::forget_board_warmup_state(state, key);
    {
        auto running = state.active_warmups.lock();
        if (const auto found = running->find(key); found != running->end()) {
            found->second.cancel.cancel();
        }
    }
    const std::optional<accel::CacheMaintenanceGuards> maintenance =
        accel::acquire_cache_maintenance_guards(state);
    const std::shared_ptr<runtime::FairSharedMutex> board = accel::board_compile_lock(state, key);
    const std::unique_lock board_held(*board);
    // A CLI still finishing its own work after a compile's answer reads the folders the reset removes.
    if (sysroot.answered_clis) {
        sysroot.answered_clis->end_all();
    }
    return run_reset(reset, engine::pipeline::build_cache::build_cache_root(temp_root), sysroot, target,
                     services);
}

auto reset_body(CompileServices& services, CacheReset reset) {
    return [&services, reset](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
        auto report = clear_board_cache(input.context, services, input.arguments, reset);
        if (!report) {
            return std::unexpected(json::Value{std::move(report.error().message)});
        }
        return json::to_value(*report);
    };
}

}  // namespace

BoardWarmups::BoardWarmups(dispatch::CommandContext& context)
    : m_scheduler(
          context.compile_accel, context.blocking_pool,
          [&context](const engine::sysroot::Sysroot& sysroot, const accel::PendingWarmup& warmup,
                     runtime::CancellationToken cancel, const std::function<bool()>& may_build_again) {
              build_board_warmup(context, sysroot, warmup, std::move(cancel), may_build_again);
          }) {}

dispatch::CommandBodies board_cache_command_bodies(CompileServices& services, BoardWarmups& warmups) {
    return {
        // A full prewarm queue makes the request wait for room; the clears wait for running builds.
        {"warmup_board",
         dispatch::blocking_body(
             [&services, &warmups](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
                 if (auto queued = warmup_board(input.context, services, warmups, input.arguments); !queued) {
                     return std::unexpected(json::Value{std::move(queued.error().message)});
                 }
                 return json::Value{};
             })},
        {"clear_board_compile_cache", dispatch::blocking_body(reset_body(services, CacheReset::deep))},
        {"clear_board_first_project_compile_cache",
         dispatch::blocking_body(reset_body(services, CacheReset::first_project))},
        {"clear_board_ready_install_project_compile_cache",
         dispatch::blocking_body(reset_body(services, CacheReset::ready_install))},
    };
}

}  // namespace zarn::app::compile
