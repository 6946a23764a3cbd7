/*
 * Turns a board name or FQBN into board details, a resolved target or the folders of a custom
 * board package. A custom board is described by its "board.json", and read_board_manifest is the
 * one place that reads it; fetch_board_details is the one place that asks the CLI. The resolve and
 * query functions hand both on as callbacks to arduino_client::boards, together with one set of
 * caches shared by the whole process.
 */
#include "app/boards/board_lookups.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/quality/identifiers/package_identifiers.hpp"
#include "arduino_client/boards/board_details.hpp"
#include "arduino_client/boards/target_board.hpp"
#include "arduino_client/client/managed_cli.hpp"
#include "arduino_client/streaming/streaming_runner.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::boards {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_board_manifest_bytes = 1024 * 1024;

// Only a package identifier names a folder, so no board text can reach outside the boards folder.
bool is_package_identifier(std::string_view name) {
    return quality::is_valid_package_identifier(name, false);
}

// The "board.json" of the custom board package of that name; none on any failure.
std::optional<json::Value> read_board_manifest(dispatch::CommandContext& context, std::string_view name) {
    // Has to come before the path is built, since the name becomes a folder in it.
    if (!is_package_identifier(name)) {
        return std::nullopt;
    }
    auto desktop = context.paths.desktop_data_root();
    if (!desktop) {
        return std::nullopt;
    }
    // resolve_installed_board_dir builds the same "Zarn/boards/<name>" folder, so a change of
    // layout must be made in both.
    auto text = platform::fs::read_regular_file_bounded(*desktop / "Zarn" / "boards" / name / "board.json",
                                                        k_max_board_manifest_bytes);
    if (!text) {
        return std::nullopt;
    }
    auto manifest = json::parse(*text, json::Utf8Check::strings_taken);
    // Valid JSON that is not an object, such as [] or 3, counts as no manifest, so callers can
    // look up members without checking the kind.
    if (!manifest || manifest->kind() != json::Kind::object) {
        return std::nullopt;
    }
    return std::move(*manifest);
}

// Created on first use and shared by the calls below whatever context they pass.
arduino_client::boards::TargetBoardCaches& target_board_caches() {
    static arduino_client::boards::TargetBoardCaches caches;
    return caches;
}

}  // namespace

Result<json::Value> fetch_board_details(dispatch::CommandContext& context, std::string_view fqbn) {
    const fs::path root = ZARN_TRY(context.paths.toolchain_root());
    const fs::path cli = ZARN_TRY(arduino_client::client::require_managed_arduino_cli(root));
    // The FQBN follows "-b" on the command line, where a leading "-" could be taken for another
    // option.
    if (fqbn.starts_with('-')) {
        return fail("Refusing board details for an FQBN that starts with \"-\"");
    }
    const arduino_client::streaming::CliRunOutput output =
        ZARN_TRY(arduino_client::streaming::board_details_task(
            cli, arduino_client::client::arduino_cli_config_path(root), fqbn, context.install));
    // The exit code goes along with both streams because a failed run takes its message from
    // standard error, while a successful one must have printed JSON.
    return arduino_client::boards::board_details_from_output(output.exit_code, output.stdout_bytes,
                                                             output.stderr_bytes);
}

// Prefers "fqbn" and falls back to "fqbn_base". With "vendor:arch:old" and "vendor:arch:board" in
// those members it gives "vendor:arch:old", whereas custom_board_details_json uses
// "vendor:arch:board".
std::optional<std::string> read_custom_board_fqbn(dispatch::CommandContext& context, std::string_view name) {
    const auto manifest = read_board_manifest(context, name);
    if (!manifest) {
        return std::nullopt;
    }
    const std::string* fqbn = json::find_string(*manifest, "fqbn");
    if (fqbn == nullptr) {
        fqbn = json::find_string(*manifest, "fqbn_base");
    }
    // Copies the text, because the pointer leads into the manifest, which ends with this function.
    return fqbn != nullptr ? std::optional(*fqbn) : std::nullopt;
}

// An empty optional is a success with two meanings: the board is already an FQBN, or it is a
// package name for which no FQBN could be read. A base that is neither an FQBN nor a package
// identifier is an error.
Result<std::optional<std::string>> check_preproof_custom_board(dispatch::CommandContext& context,
                                                               const engine::fqbn::BoardTextParts& board) {
    const std::string& base = board.base;
    if (board.is_fqbn) {
        return std::nullopt;
    }
    if (is_package_identifier(base)) {
        return read_custom_board_fqbn(context, base);
    }
    return fail("Compile target preproof skipped: unsafe custom board identity");
}

Result<std::string> custom_board_details_json(dispatch::CommandContext& context, std::string_view target) {
    std::string board(target);
    if (const auto manifest = read_board_manifest(context, target)) {
        // Without a manifest or its "fqbn_base", board keeps the target's own text, so an ordinary
        // FQBN passes through unchanged and an unknown name goes to the CLI as it stands.
        board = json::string_or(*manifest, "fqbn_base", board);
    }
    const json::Value details = ZARN_TRY(fetch_board_details(context, board));
    return json::write(details);
}

namespace {

// The lambdas hold context by reference, so the returned services must not outlive it; the callers
// below build them anew for one call. The toolchain_root member receives the callable itself, not
// a path, so the root is resolved when the service asks for it.
arduino_client::boards::TargetBoardServices target_board_services(dispatch::CommandContext& context) {
    return {
        .toolchain_root = context.paths.toolchain_root,
        .custom_board_fqbn =
            [&context](std::string_view name) { return read_custom_board_fqbn(context, name); },
        .prewarm_boards = arduino_client::boards::read_prewarm_boards,
        .board_details_json =
            [&context](std::string_view fqbn) { return custom_board_details_json(context, fqbn); },
    };
}

}  // namespace

// Affects the whole process: later resolve and query calls can no longer use entries stored
// before.
void clear_board_caches() {
    target_board_caches().clear();
}

Result<std::string> resolve_target_board(dispatch::CommandContext& context, std::string_view board) {
    return arduino_client::boards::resolve_target_board(target_board_services(context), target_board_caches(),
                                                        board);
}

// Uses the same caches as the text overload, so the two share what they have looked up.
Result<engine::fqbn::BoardTarget> resolve_target_board(dispatch::CommandContext& context,
                                                       const engine::fqbn::BoardTarget& board) {
    return arduino_client::boards::resolve_target_board(target_board_services(context), target_board_caches(),
                                                        board);
}

// A failure comes back as an empty optional, so the caller does not learn the reason.
std::optional<engine::board_options::BoardOptionMatrix> query_board_details(dispatch::CommandContext& context,
                                                                            std::string_view fqbn) {
    return arduino_client::boards::query_board_details(target_board_services(context), target_board_caches(),
                                                       fqbn);
}

// Only builds paths and does not check that they exist. For "myboard" they are
// "Zarn/boards/myboard" under the desktop root and "board-package-libraries/myboard" under the
// data root. The id is checked first because it ends both paths.
Result<InstalledBoardDirs> resolve_installed_board_dir(dispatch::CommandContext& context,
                                                       std::string_view id) {
    if (!quality::is_valid_package_identifier(id, false)) {
        return fail("Invalid board id.");
    }
    const Result<std::filesystem::path> desktop = context.paths.desktop_data_root();
    if (!desktop) {
        // This failure gets a prefix, while one from data_root() below is passed on unchanged.
        return fail("Failed to resolve AppData: {}", desktop.error().message);
    }
    const std::filesystem::path data = ZARN_TRY(context.paths.data_root());
    return InstalledBoardDirs{*desktop / "Zarn" / "boards" / std::string(id),
                              data / "board-package-libraries" / std::string(id)};
}

// All or nothing: if either root cannot be resolved the result is empty and the error text is
// lost. These are the bare roots, without the "Zarn/boards" part.
std::optional<quality::BoardPackageRoots> board_package_roots(dispatch::CommandContext& context) {
    Result<std::filesystem::path> desktop = context.paths.desktop_data_root();
    Result<std::filesystem::path> data = context.paths.data_root();
    if (!desktop || !data) {
        return std::nullopt;
    }
    return quality::BoardPackageRoots{std::move(*desktop), std::move(*data)};
}

}  // namespace zarn::app::boards
