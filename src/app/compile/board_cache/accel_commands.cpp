/*
 * Answers the compile acceleration commands and does the prewarm at start-up. A command body calls
 * a handler that returns a Result, in which ZARN_TRY hands back the first failure, and outcome()
 * turns that into the command's reply. Boards travel from a stored list or the request through
 * decoding into warm-up requests for the scheduler held by BoardWarmups. The start-up path first
 * brings the stored list in line with the installed boards, then either warms the ranked boards
 * or, with none selected, proves toolchains and prepares a likely first compile.
 */
#include "app/compile/board_cache/accel_commands.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/accel/compile_state/compile_accel_settings.hpp"
#include "app/accel/compile_state/compile_metrics.hpp"
#include "app/accel/compile_state/prewarm_hotset.hpp"
#include "app/accel/prewarm_boards/prewarm_boards.hpp"
#include "app/boards/board_lookups.hpp"
#include "app/compile/target_proof/target_proof.hpp"
#include "base/json/codec.hpp"
#include "base/log/app_logger.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/fqbn/fqbn.hpp"

namespace zarn::app::compile {
namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

// Only the error's message reaches the caller, as a JSON value; whatever else the error holds is
// dropped.
CommandOutcome outcome(Result<json::Value> result) {
    if (!result) {
        return std::unexpected(json::Value{std::move(result.error().message)});
    }
    return std::move(*result);
}

// The boards of a stored list (the settings' prewarm boards, the hotset's ranking), decoded where the
// list is read; a text that is no board is logged as a warm-up that ended early and left out.
std::vector<engine::fqbn::BoardTarget> decode_listed_boards(const std::vector<std::string>& listed) {
    std::vector<engine::fqbn::BoardTarget> boards;
    for (const std::string& text : listed) {
        // Entries are decoded one by one, so a bad text costs only itself. The order is kept, and
        // callers rely on it for the ranking: from {bad, B, C} come {B, C}, with B now first.
        if (auto board = engine::fqbn::decode_resolved_board(text)) {
            boards.push_back(std::move(*board));
        } else {
            log::write(log::Level::warn, accel::k_compile_accel_log_target,
                       fmt::format("[AUTO PREWARM] Warmup of {} ended early: {}", text, board.error().message));
        }
    }
    return boards;
}

Result<json::Value> get_settings(CompileServices& services) {
    const engine::sysroot::Sysroot sysroot = ZARN_TRY(services.sysroot());
    return json::to_value(accel::load_compile_accel_settings(sysroot.root));
}

Result<json::Value> set_settings(CompileServices& services, const dispatch::Arguments& arguments) {
    const auto& submitted = arguments.record<accel::CompileAccelSettings>("settings");
    const engine::sysroot::Sysroot sysroot = ZARN_TRY(services.sysroot());
    // What is stored is the normalized form, so a later get_settings can return something other
    // than what was submitted. Nothing is written if the sysroot cannot be had.
    ZARN_TRY(
        accel::save_compile_accel_settings(sysroot.root, accel::normalize_submitted_settings(submitted)));
    return json::Value{};
}

// Takes no lock itself: the command body holds records_gate around the call, and a new caller has
// to do the same.
Result<json::Value> get_metrics(CompileServices& services) {
    const engine::sysroot::Sysroot sysroot = ZARN_TRY(services.sysroot());
    return json::Value{ZARN_TRY(accel::read_compile_metrics_text(sysroot.root))};
}

// The named board (the page's text resolved as a compile resolves it), or the configured board the
// hotset ranks first; each queued in turn.
Result<json::Value> run_prewarm_now(CompileServices& services, BoardWarmups& warmups,
                                    const BodyInput& input) {
    engine::sysroot::Sysroot sysroot = ZARN_TRY(services.sysroot());
    std::vector<engine::fqbn::BoardTarget> targets;
    // A missing "board" and an explicit null mean the same: use the ranking.
    if (const json::Value* board = input.arguments.find("board"); board != nullptr && !board->is_null()) {
        // A named board that does not resolve or decode fails the command before anything is
        // queued, unlike a bad entry in the stored list, which is logged and skipped.
        targets.push_back(ZARN_TRY(engine::fqbn::decode_resolved_board(
            ZARN_TRY(boards::resolve_target_board(input.context, board->as_string())))));
    } else {
        const accel::CompileAccelSettings settings = accel::load_compile_accel_settings(sysroot.root);
        // This can come out empty; the loop below then queues nothing and the command still
        // succeeds.
        targets = decode_listed_boards(accel::select_hotset_prewarm_boards(*input.context.compile_accel,
                                                                           sysroot.root, settings.prewarm_boards));
    }
    for (engine::fqbn::BoardTarget& board : targets) {
        // The board is moved out, as targets is not read again, while the sysroot is needed for
        // the next request. The reply says nothing of how the warm-ups went.
        warmups.scheduler().run_board_warmup(
            accel::new_warmup_request(sysroot, std::move(board), std::nullopt));
    }
    return json::Value{};
}

Result<json::Value> sync_prewarm_boards(CompileServices& services, const BodyInput& input) {
    const engine::sysroot::Sysroot sysroot = ZARN_TRY(services.sysroot());
    const std::vector<std::string> boards = ZARN_TRY(accel::sync_prewarm_boards_from_cli(
        *input.context.compile_accel, input.context.install, sysroot.root));
    json::Array listed;
    for (const std::string& board : boards) {
        listed.emplace_back(board);
    }
    json::Object result;
    // Taken from the same vector as the list, so the two agree: two boards give a count of 2 and
    // two entries.
    result.set("count", static_cast<std::uint64_t>(boards.size()));
    result.set("boards", json::Value{std::move(listed)});
    return json::Value{std::move(result)};
}

// The boards the managed CLI lists as installed, after the prewarm list followed them; failures are logged.
std::optional<std::vector<std::string>> sync_with_installed_boards(dispatch::CommandContext& context,
                                                                   const engine::sysroot::Sysroot& sysroot) {
    auto installed = accel::list_installed_board_bases(context.install, sysroot.root);
    // A failed listing is carried over as the sync's own error, so the one log call below covers
    // both steps.
    auto synced = installed ? accel::sync_prewarm_boards_with_listed(*context.compile_accel, sysroot.root, *installed)
                            : Result<std::vector<std::string>>(std::unexpected(installed.error()));
    if (!synced) {
        log::write(log::Level::warn, "corvane_lib",
                   fmt::format("[AUTO PREWARM] Failed to sync prewarm boards from installed cores: {}",
                               synced.error().message));
    }
    // Depends on the listing alone: if only the sync failed, the boards are still returned for the
    // toolchain proofs. No value means that the CLI could not list them, which differs from an
    // empty list.
    return installed ? std::optional(std::move(*installed)) : std::nullopt;
}

}  // namespace

void prewarm_after_startup(dispatch::CommandContext& context, CompileServices& services,
                           BoardWarmups& warmups, const engine::sysroot::Sysroot& sysroot) {
    // Runs before the settings are loaded, so that they already hold the synced board list, and
    // before the switch is tested, so that the list is synced even with the start-up prewarm
    // turned off.
    const std::optional<std::vector<std::string>> installed = sync_with_installed_boards(context, sysroot);
    const accel::CompileAccelSettings settings = accel::load_compile_accel_settings(sysroot.root);
    if (!settings.prewarm_on_startup) {
        return;
    }
    const std::vector<std::string> selected =
        settings.prewarm_boards.empty()
            ? std::vector<std::string>{}
            : accel::select_hotset_prewarm_boards(*context.compile_accel, sysroot.root, settings.prewarm_boards);
    if (selected.empty()) {
        // Nothing built yet, as after a fresh install: the first compile may take any installed board,
        // whose toolchain's identity and the CLI's version are read now rather than in that compile.
        (void)engine::build_services::resolve_arduino_cli_version(sysroot.root);
        // Without a listing there is nothing to prove; the failure was logged by the sync. An
        // empty listing goes on and finds no board below.
        if (!installed) {
            return;
        }
        const std::vector<engine::fqbn::BoardTarget> installed_boards = decode_listed_boards(*installed);
        {
            // The inner block ends this shared hold with the proofs. Widening it would keep an
            // exclusive user of package_gate waiting through the first compile's preparation too.
            const std::shared_lock packages(context.compile_accel->package_gate);
            prove_installed_toolchains(context.target_preproofs->cache, sysroot.root, installed_boards,
                                       [&context](const engine::fqbn::BoardTarget& board) {
                                           return boards::resolve_target_board(context, board);
                                       });
        }
        // A new project's board is the likeliest first compile's; no warm-up holds its folder.
        const auto board =
            std::ranges::find(installed_boards, engine::fqbn::k_new_project_board, &engine::fqbn::BoardTarget::text);
        // The new project board is prepared only if its exact text is among the decoded installed
        // boards; otherwise the proofs are the whole result.
        if (board != installed_boards.end()) {
            services.prepare_first_compile(context, sysroot, *board);
            services.prepare_first_compile_box(context, sysroot, *board);
        }
        return;
    }
    // If no selected text decodes, this is empty: no warm-up is queued, and the proofs above are
    // not made up for.
    const std::vector<engine::fqbn::BoardTarget> boards = decode_listed_boards(selected);
    for (std::size_t i = 0; i < boards.size(); ++i) {
        // The first compile's box is made in the board's build folder, which its warm-up holds: after it.
        std::function<void()> then;
        if (i == 0) {
            // Runs later on the warm-up's worker, perhaps after this function has returned, so
            // sysroot and board are copied. context and services are held by reference and must
            // outlive the warm-up.
            then = [&context, &services, sysroot, board = boards[i]] {
                services.prepare_first_compile_box(context, sysroot, board);
            };
        }
        // The board is copied into the request, not moved, because boards.front() is read again
        // after the loop.
        warmups.scheduler().run_board_warmup(accel::new_warmup_request(sysroot, boards[i], std::nullopt),
                                             std::move(then));
    }
    // Beside the warm-ups, which run on their own threads.
    if (!boards.empty()) {
        services.prepare_first_compile(context, sysroot, boards.front());
    }
}

// The returned bodies keep references to services and warmups, so both must outlive them.
dispatch::CommandBodies accel_command_bodies(CompileServices& services, BoardWarmups& warmups) {
    return {
        {"get_compile_accel_settings",
         dispatch::blocking_body([&services](const BodyInput&) { return outcome(get_settings(services)); })},
        {"set_compile_accel_settings", dispatch::blocking_body([&services](const BodyInput& input) {
             return outcome(set_settings(services, input.arguments));
         })},
        {"get_compile_metrics",
         dispatch::blocking_body([&services](const BodyInput& input) {
             // Held until the reply has been built, so the metrics text is read in one piece with
             // respect to other holders of records_gate.
             const std::unique_lock recorded(input.context.compile_accel->records_gate);
             return outcome(get_metrics(services));
         })},
        // A full prewarm queue makes the request wait for room.
        {"run_prewarm_now", dispatch::blocking_body([&services, &warmups](const BodyInput& input) {
             return outcome(run_prewarm_now(services, warmups, input));
         })},
        {"sync_prewarm_boards_from_installed", dispatch::blocking_body([&services](const BodyInput& input) {
             return outcome(sync_prewarm_boards(services, input));
         })},
    };
}

}  // namespace zarn::app::compile
