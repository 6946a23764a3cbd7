#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/command_context.hpp"
#include "app/quality/gate/certified_board_package.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "engine/board_options/option_matrix.hpp"

namespace zarn::app::boards {

// The managed Arduino CLI's board details of an FQBN as a JSON value, run as a registered child; blocks
// until it ended. Errors: the toolchain root's text, the refusal of a missing or unmanaged CLI or of an
// FQBN that could pass for an option, the runner's text, the CLI's standard error for a non-zero exit, or
// "Arduino CLI returned invalid board details JSON: ...".
Result<json::Value> fetch_board_details(dispatch::CommandContext& context, std::string_view fqbn);

// The "fqbn" (else "fqbn_base") of the custom board package of that name; none when the name is no
// package identifier or the manifest cannot be read.
std::optional<std::string> read_custom_board_fqbn(dispatch::CommandContext& context, std::string_view name);

// The FQBN a compile target preproof maps `board` to: none for an ordinary FQBN, the recorded FQBN of
// the custom board package it names, or an error for any other text.
Result<std::optional<std::string>> check_preproof_custom_board(dispatch::CommandContext& context,
                                                               const engine::fqbn::BoardTextParts& board);

// Board details as compact JSON text for an FQBN or a custom board (whose "fqbn_base" is asked for).
Result<std::string> custom_board_details_json(dispatch::CommandContext& context, std::string_view target);

// An installed board package's folder and its package-libraries folder (whether they exist is not
// tested). Errors: "Invalid board id." for an id that is no package identifier without dots, or
// "Failed to resolve AppData: " + the desktop data root's error.
struct InstalledBoardDirs {
    std::filesystem::path package;
    std::filesystem::path libraries;
};
Result<InstalledBoardDirs> resolve_installed_board_dir(dispatch::CommandContext& context,
                                                       std::string_view id);

// Where installed board packages and their libraries lie; none when either root cannot be resolved.
std::optional<quality::BoardPackageRoots> board_package_roots(dispatch::CommandContext& context);

// The installed board's menus and the values each offers, through the process-wide board caches;
// none when they cannot be read.
std::optional<engine::board_options::BoardOptionMatrix> query_board_details(dispatch::CommandContext& context,
                                                                            std::string_view fqbn);

// Empties the process-wide board caches (short names, menu options) after a core or board package
// was installed or removed.
void clear_board_caches();

// The checked FQBN of a board text, with the process-wide resolution caches.
Result<std::string> resolve_target_board(dispatch::CommandContext& context, std::string_view board);
Result<engine::fqbn::BoardTarget> resolve_target_board(dispatch::CommandContext& context,
                                                       const engine::fqbn::BoardTarget& board);

}  // namespace zarn::app::boards
