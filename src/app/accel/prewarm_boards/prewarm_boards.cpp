/*
 * Keeps the list of boards to prewarm in step with what is installed and recently used. It runs
 * the Arduino CLI to list installed boards, reduces the output to sorted base names and passes
 * them, with the recent boards, to the functions that keep the target list. Withdrawing a platform
 * also takes its boards out of the warm-up queue and cancels their running builds, through the
 * same compile state the prewarm scheduler works on. Failures travel back as results, apart from a
 * failed sync during a withdrawal, which is logged.
 */
#include "app/accel/prewarm_boards/prewarm_boards.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/accel/compile_state/compile_accel_settings.hpp"
#include "app/accel/compile_state/prewarm_hotset.hpp"
#include "arduino_client/client/managed_cli.hpp"
#include "arduino_client/streaming/cli_invocation.hpp"
#include "arduino_client/streaming/streaming_runner.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/fqbn/target_forms.hpp"

namespace zarn::app::accel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_prewarm_log_target = "corvane_lib";
constexpr std::size_t k_recent_board_limit = 128;

// Remembers the offset after the last white space, so "Arduino Uno arduino:avr:uno" gives
// "arduino:avr:uno". The line must be trimmed first, as a trailing space would give an empty
// token; a line without white space comes back whole.
std::string_view last_token(std::string_view line) {
    std::size_t token_start = 0;
    for (std::size_t offset = 0; offset < line.size();) {
        const text::Utf8Step step = text::decode_utf8(line, offset);
        offset += step.length;
        // Bytes that are not valid UTF-8 count as part of the token.
        if (step.valid && text::is_unicode_white_space(step.code_point)) {
            token_start = offset;
        }
    }
    return line.substr(token_start);
}

}  // namespace

std::vector<std::string> parse_board_listall_fqbns(std::string_view text) {
    // The set sorts the bases and drops duplicates, which fixes the order of the result.
    std::set<std::string> bases;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still handled: the rest becomes empty and ends the loop
        // after it.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::string_view token = last_token(text::trim_white_space(line));
        // A base name has exactly two colons. A heading word such as FQBN has none and is skipped,
        // and so is a name with options, which has three.
        if (std::count(token.begin(), token.end(), ':') != 2) {
            continue;
        }
        if (std::optional<std::string> base = engine::fqbn::base_fqbn(token)) {
            bases.insert(std::move(*base));
        }
    }
    return {bases.begin(), bases.end()};
}

Result<std::vector<std::string>> list_installed_board_bases(
    const std::shared_ptr<engine::processes::InstallState>& install, const fs::path& root) {
    const fs::path cli = ZARN_TRY(arduino_client::client::require_managed_arduino_cli(root));
    const arduino_client::streaming::CliRunOutput output =
        ZARN_TRY(arduino_client::streaming::run_arduino_cli_streaming(
            install,
            arduino_client::streaming::CliRun{.command = arduino_client::streaming::cli_command(
                                                  cli, arduino_client::client::arduino_cli_config_path(root),
                                                  {"board", "listall", "--no-color"}),
                                              .label = "arduino-cli board listall for prewarm discovery"}));
    // A non-zero exit is an error even if boards were printed, so a partial listing does not pass
    // for the full one.
    if (output.exit_code != 0) {
        return fail(text::to_valid_utf8(output.stderr_bytes));
    }
    return parse_board_listall_fqbns(text::to_valid_utf8(output.stdout_bytes));
}

Result<std::vector<std::string>> sync_prewarm_boards_from_cli(
    CompileAccelState& state, const std::shared_ptr<engine::processes::InstallState>& install,
    const fs::path& root) {
    // If the listing fails, ZARN_TRY returns its error first and no sync is attempted.
    return sync_prewarm_boards_with_listed(state, root, ZARN_TRY(list_installed_board_bases(install, root)));
}

Result<std::vector<std::string>> sync_prewarm_boards_with_listed(CompileAccelState& state, const fs::path& root,
                                                                 const std::vector<std::string>& listed) {
    const std::set<std::string> installed(listed.begin(), listed.end());
    const std::vector<std::string> recent = recent_hotset_boards(state, root, k_recent_board_limit);
    // An empty listing is not taken to mean that nothing is installed, since filtering by it would
    // leave no target eligible. This path passes on the recent boards alone.
    if (installed.empty()) {
        log::write(log::Level::warn, k_prewarm_log_target,
                   "[AUTO PREWARM] No installed boards discovered; compacting but not eligibility-pruning "
                   "existing targets");
        return sync_prewarm_boards_with_installed(root, recent);
    }
    std::vector<std::string> boards = ZARN_TRY(merge_recent_prewarm_boards(root, recent, installed));
    log::write(
        log::Level::info, k_prewarm_log_target,
        fmt::format("[AUTO PREWARM] Retained {} recent prewarm target(s) across {} installed board base(s)",
                    boards.size(), installed.size()));
    return boards;
}

Result<std::vector<std::string>> withdraw_board_package_warmups(
    CompileAccelState& state, const std::shared_ptr<engine::processes::InstallState>& install,
    const fs::path& root, std::string_view platform) {
    // A failed sync must not stop the withdrawal below, so its error goes to the log and not to
    // the caller.
    if (auto synced = sync_prewarm_boards_from_cli(state, install, root); !synced) {
        log::write(log::Level::warn, k_prewarm_log_target,
                   fmt::format("[AUTO PREWARM] Failed to sync prewarm boards after removing {}: {}", platform,
                               synced.error().message));
    }
    const auto of_platform = [platform](const auto& entry) {
        return is_board_of_platform(entry.first, platform);
    };
    {
        // Mark and pending request go under one lock. A slot already in the scheduler's deque
        // stays there; the worker that takes it finds no mark and drops it as stale.
        auto queue = state.warmup_queue.lock();
        std::erase_if(queue->queued_boards,
                      [platform](const std::string& base) { return is_board_of_platform(base, platform); });
        std::erase_if(queue->pending, of_platform);
    }
    {
        auto running = state.active_warmups.lock();
        for (auto& entry : *running) {
            if (of_platform(entry)) {
                // Signals the build without waiting for it to stop; the entry stays listed until
                // its worker removes it.
                entry.second.cancel.cancel();
            }
        }
    }
    return remove_platform_prewarm_targets(root, platform);
}

Result<bool> remember_active_board_for_prewarm(const fs::path& root, const engine::fqbn::BoardTarget& board) {
    const std::optional<std::string> normalized = engine::fqbn::normalized_text(board);
    // A board without a normalized text is reported as not added, not as an error.
    if (!normalized) {
        return false;
    }
    const bool added = ZARN_TRY(add_prewarm_target(root, *normalized));
    if (added) {
        log::write(log::Level::info, k_prewarm_log_target,
                   fmt::format("[AUTO PREWARM] Learned active board and added to bounded prewarm list: {}",
                               *normalized));
    }
    return added;
}

}  // namespace zarn::app::accel
