/*
 * Answers the two passport queries and records successful board operations. A passport query
 * resolves the installed board, reads its manifest and stored passport, and returns a fresh
 * evaluation as JSON without writing it back. History reads and writes both go through the
 * context's board_success store under the desktop data root, and a successful write is followed by
 * an event.
 */
#include "app/boards/passport_commands.hpp"

#include "app/boards/board_lookups.hpp"
#include "app/boards/passport/board_success_history.hpp"
#include "app/boards/passport/passport_evaluation.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "base/json/codec.hpp"
#include "base/log/app_logger.hpp"

namespace zarn::app::boards {

namespace {

// ZARN_TRY hands the first failure to the caller, so evaluation starts only once the folders,
// manifest, stored passport and toolchain root have all been obtained.
Result<json::Value> evaluated_passport(dispatch::CommandContext& context, std::string_view board_id) {
    const InstalledBoardDirs dirs = ZARN_TRY(resolve_installed_board_dir(context, board_id));
    const json::Value manifest = ZARN_TRY(passport::read_installed_board_manifest(dirs.package));
    records::BoardPassport stored = ZARN_TRY(passport::read_board_passport(dirs.package));
    const std::filesystem::path toolchain_root = ZARN_TRY(context.paths.toolchain_root());
    const records::BoardPassport evaluated = ZARN_TRY(passport::evaluate_board_passport(
        std::move(stored), manifest, dirs.package, dirs.libraries, toolchain_root));
    return json::to_value(evaluated);
}

}  // namespace

dispatch::CommandOutcome get_board_passport(const dispatch::BodyInput& input) {
    Result<json::Value> answer = evaluated_passport(input.context, input.arguments.text("boardId"));
    if (!answer) {
        // The command's error is the bare message as a JSON string.
        return std::unexpected(json::Value(std::move(answer.error().message)));
    }
    return std::move(*answer);
}

dispatch::CommandOutcome get_board_success_history(const dispatch::BodyInput& input) {
    const Result<std::filesystem::path> root = input.context.paths.desktop_data_root();
    if (!root) {
        return std::unexpected(json::Value(root.error().message));
    }
    json::Array records;
    for (const records::Success& success : input.context.board_success->records(*root)) {
        records.push_back(json::to_value(success));
    }
    return json::Value(std::move(records));
}

void record_board_success(dispatch::CommandContext& context,
                          const std::optional<std::string_view>& board_package_id,
                          const engine::fqbn::BoardTarget& board,
                          const std::optional<std::string_view>& core_version,
                          records::BoardSuccessOperation operation) {
    // No value means that there is nothing to record, as with the core version "unknown"; this
    // ends quietly, without a warning or an event.
    const std::optional<records::Success> success =
        passport::new_board_success(board_package_id, board, core_version, operation);
    if (!success) {
        return;
    }
    const Result<std::filesystem::path> root = context.paths.desktop_data_root();
    // A missing data root is folded into the save result, so both failures reach the same warning
    // below.
    const Result<void> saved =
        root ? context.board_success->save(*root, *success) : Result<void>(std::unexpected(root.error()));
    if (!saved) {
        log::warn("Board activity history could not be saved: {}", saved.error().message);
        return;
    }
    // Emitted only after save reports success. Saving an identical record again also emits it.
    context.emit_event("board-success-history-changed", json::Value());
}

}  // namespace zarn::app::boards
