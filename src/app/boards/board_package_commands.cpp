/*
 * Carries out the board package commands and turns each result into a JSON value, or its error
 * into a JSON string. Commands first resolve the folders and settings they need, then hand the
 * work to the package functions. An import or removal that succeeded empties the board caches and
 * then synchronises the prewarm boards, and a failure of that synchronisation never undoes the
 * package change. Removal makes its checks of id, roots and settings files before it deletes
 * anything. The table at the end ties command names to bodies.
 */
#include "app/boards/board_package_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/accel/compile_state/compile_accel_settings.hpp"
#include "app/accel/prewarm_boards/prewarm_boards.hpp"
#include "app/boards/board_lookups.hpp"
#include "app/boards/package/board_import.hpp"
#include "app/boards/package/board_store.hpp"
#include "app/boards/package/repository_packages.hpp"
#include "base/json/codec.hpp"
#include "base/log/app_logger.hpp"
#include "engine/fqbn/fqbn.hpp"

namespace zarn::app::boards {
namespace {

namespace fs = std::filesystem;
using dispatch::BodyInput;
using dispatch::CommandOutcome;

CommandOutcome reject(std::string text) {
    return std::unexpected(json::Value(std::move(text)));
}

// A missing key gives none, but a key with an empty text still gives a value, so the two stay
// distinct for the callee.
std::optional<std::string> optional_text(const dispatch::Arguments& arguments, std::string_view key) {
    const json::Value* value = arguments.find(key);
    return value != nullptr ? std::optional(value->as_string()) : std::nullopt;
}

// The text is wrapped, not parsed: an import whose result is JSON text reaches the caller as a
// JSON string that has to be parsed once more.
CommandOutcome from_text(Result<std::string> result) {
    if (!result) {
        return reject(std::move(result.error().message));
    }
    return json::Value(std::move(*result));
}

// Only the desktop root's error gets the AppData prefix; the data root's error is passed on as it
// is.
Result<quality::BoardPackageRoots> package_roots(dispatch::CommandContext& context) {
    Result<fs::path> desktop = context.paths.desktop_data_root();
    if (!desktop) {
        return fail("Failed to resolve AppData: {}", desktop.error().message);
    }
    fs::path data = ZARN_TRY(context.paths.data_root());
    return quality::BoardPackageRoots{std::move(*desktop), std::move(data)};
}

Result<package::BoardImportRoots> import_roots(dispatch::CommandContext& context) {
    const quality::BoardPackageRoots roots = ZARN_TRY(package_roots(context));
    return package::BoardImportRoots{package::boards_root_of(roots), roots.data_root};
}

// After a package came, nothing may answer from what the caches knew of the old one, and the prewarm
// boards follow what is installed now; a failed resynchronisation is only logged.
Result<std::string> after_import(dispatch::CommandContext& context, Result<std::string> result) {
    // A failed import leaves the caches and the prewarm boards as they were.
    if (!result) {
        return result;
    }
    // Clearing comes before the synchronisation, so it also takes place when the latter fails.
    clear_board_caches();
    // The lambda catches the early return of ZARN_TRY: an unresolved toolchain root ends up in
    // `synced` and is logged, and does not turn a finished import into an error.
    const auto synced = [&]() -> Result<std::vector<std::string>> {
        const fs::path root = ZARN_TRY(context.paths.toolchain_root());
        return accel::sync_prewarm_boards_from_cli(*context.compile_accel, context.install, root);
    }();
    if (!synced) {
        log::warn("[AUTO PREWARM] import_board succeeded but sync failed: {}", synced.error().message);
    }
    return result;
}

CommandOutcome get_custom_boards_v2(const BodyInput& input) {
    const auto roots = package_roots(input.context);
    if (!roots) {
        return reject(roots.error().message);
    }
    return json::to_value(package::list_custom_boards(*roots));
}

CommandOutcome import_board(const BodyInput& input) {
    // Inside the lambda ZARN_TRY can return a plain Result, which from_text then converts; the
    // body's own return type carries its error as a JSON value.
    return from_text([&]() -> Result<std::string> {
        const package::BoardImportRoots roots = ZARN_TRY(import_roots(input.context));
        // The import is an argument of after_import, so it has ended before any cache is cleared.
        return after_import(input.context,
                            package::import_board_archive(roots, input.arguments.text("path"), std::nullopt));
    }());
}

// Addresses and time limits are read from the environment on each call and before the download, so
// a bad setting, such as a limit of 0 seconds, ends the command without a request.
CommandOutcome import_board_from_github(const BodyInput& input) {
    return from_text([&]() -> Result<std::string> {
        const package::BoardImportRoots roots = ZARN_TRY(import_roots(input.context));
        const libraries::ServiceAddresses addresses =
            ZARN_TRY(libraries::read_service_addresses(input.context.environment));
        const package::RepositoryTimeLimits limits =
            ZARN_TRY(package::read_repository_time_limits(input.context.environment));
        const fs::path temp = ZARN_TRY(input.context.paths.temp_root());
        return after_import(input.context,
                            package::import_repository_board_package(
                                input.arguments.text("url"), optional_text(input.arguments, "provider"),
                                addresses, roots, temp, limits));
    }());
}

// Installs nothing, hence needs neither the package roots nor the steps of after_import. The hits
// are a list and not a text, so the error is converted here instead of in from_text.
CommandOutcome search_board_packages_from_github(const BodyInput& input) {
    auto hits = [&]() -> Result<std::vector<records::BoardPackageSearchHit>> {
        const libraries::ServiceAddresses addresses =
            ZARN_TRY(libraries::read_service_addresses(input.context.environment));
        const package::RepositoryTimeLimits limits =
            ZARN_TRY(package::read_repository_time_limits(input.context.environment));
        return package::search_repository_board_packages(
            input.arguments.text("url"), optional_text(input.arguments, "provider"), addresses, limits);
    }();
    if (!hits) {
        return reject(std::move(hits.error().message));
    }
    return json::to_value(*hits);
}

// The learned compile targets of a removed board's base FQBN leave the prewarm list; appends what
// happened. A failure is only a warning: the package is gone either way.
void forget_learned_targets(const fs::path& toolchain_root, const std::optional<std::string>& base_fqbn,
                            const Result<std::vector<std::string>>& prewarm,
                            std::vector<std::string>& messages) {
    // The failed synchronisation is only noted; the learned targets are still cleaned up below.
    if (!prewarm) {
        messages.push_back(fmt::format("Warning: installed-board synchronization failed after deletion: {}",
                                       prewarm.error().message));
    }
    // Without a base FQBN there is nothing to match entries against, so the settings file is not
    // even read.
    if (!base_fqbn) {
        messages.emplace_back(
            "Warning: no installed board manifest remained, so no package-specific learned target identity "
            "was "
            "available.");
        return;
    }
    auto removed = [&]() -> Result<std::size_t> {
        // Read from the file after the synchronisation has run, so that whatever it saved there is
        // part of what gets filtered and written back.
        accel::CompileAccelSettings settings =
            ZARN_TRY(accel::read_compile_accel_settings_file(toolchain_root));
        const std::size_t before = settings.prewarm_boards.size();
        // Both sides are compared without board options. For the base a:b:c, the entries a:b:c and
        // a:b:c:x=1 go and a:b:d stays: three entries become one, and the count is 2.
        std::erase_if(settings.prewarm_boards,
                      [&](const std::string& fqbn) { return engine::fqbn::base_fqbn(fqbn) == *base_fqbn; });
        const std::size_t count = before - settings.prewarm_boards.size();
        // With nothing removed the file is left unwritten, and the message reports 0 targets.
        if (count > 0) {
            ZARN_TRY(accel::save_compile_accel_settings(toolchain_root, settings));
        }
        return count;
    }();
    messages.push_back(
        removed ? fmt::format("Removed {} learned compile target(s) for '{}'.", *removed, *base_fqbn)
                : fmt::format("Warning: learned compile target cleanup for '{}' failed: {}", *base_fqbn,
                              removed.error().message));
}

// Puts a line break between messages but none after the last: "a" and "b" give two lines, and no
// messages give an empty text.
std::string joined_lines(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& message : messages) {
        text += (text.empty() ? "" : "\n") + message;
    }
    return text;
}

// The toolchain root must be the validated data root: removals below it are proven against it.
Result<fs::path> checked_toolchain_root(dispatch::CommandContext& context, const fs::path& data_root) {
    const fs::path toolchain = ZARN_TRY(context.paths.toolchain_root());
    // Two outcomes are kept apart here: ZARN_TRY passes on the error of a path that was refused,
    // while an empty optional means that the folder does not exist.
    const auto runtime = ZARN_TRY(package::resolve_deletion_path(data_root, "Zarn runtime root"));
    if (!runtime) {
        return fail("Zarn runtime root was not created by sysroot initialization.");
    }
    const auto sysroot = ZARN_TRY(package::resolve_deletion_path(toolchain, "compiler sysroot root"));
    if (!sysroot) {
        return fail("Compiler sysroot root does not exist.");
    }
    // Compares the resolved forms, so two spellings of the same folder count as equal.
    if (*runtime != *sysroot) {
        return fail("Compiler sysroot does not match the validated Zarn runtime root.");
    }
    // Hands back the path as configured, not its resolved form.
    return toolchain;
}

// Both removal commands end here. Each check returns before delete_board_package runs, so a
// rejected request leaves the package in place. With `require_existing`, a package that is not
// installed is an error. From the removal on, failures become warning lines in the returned text,
// because the package can no longer be brought back.
CommandOutcome delete_installed_board(dispatch::CommandContext& context, std::string_view id,
                                      bool require_existing) {
    // Comes first because the id later names the folders to delete.
    const auto checked = package::validate_board_id(id);
    if (!checked) {
        return reject(checked.error().message);
    }
    const auto roots = package_roots(context);
    if (!roots) {
        return reject(roots.error().message);
    }
    const auto toolchain = checked_toolchain_root(context, roots->data_root);
    if (!toolchain) {
        return reject(toolchain.error().message);
    }
    // The settings file is rewritten only after the package is gone, so a path that must not be
    // written, such as a symlink, has to be refused now. Both roots are looked at, since they may
    // be different spellings of one folder.
    for (const fs::path& root : {roots->data_root, *toolchain}) {
        if (auto checked_settings =
                package::check_compile_accel_settings_path(accel::compile_accel_settings_path(root));
            !checked_settings) {
            return reject(checked_settings.error().message);
        }
    }
    auto removal = package::delete_board_package(*roots, id, require_existing);
    if (!removal) {
        return reject(std::move(removal.error().message));
    }
    // Must follow the removal: a lookup in between could otherwise fill the caches again from the
    // old manifest.
    clear_board_caches();
    // Runs after the removal so that it sees what is still installed. Its result is not tested
    // here but handed on, where a failure becomes a warning.
    const auto prewarm =
        accel::sync_prewarm_boards_from_cli(*context.compile_accel, context.install, *toolchain);
    forget_learned_targets(*toolchain, removal->base_fqbn, prewarm, removal->messages);
    return json::Value(joined_lines(removal->messages));
}

// The two commands differ in the argument that holds the id, "id" here and "boardId" below, and in
// whether a missing package is an error.
CommandOutcome delete_board(const BodyInput& input) {
    return delete_installed_board(input.context, input.arguments.text("id"), true);
}

CommandOutcome uninstall_board(const BodyInput& input) {
    return delete_installed_board(input.context, input.arguments.text("boardId"), false);
}

}  // namespace

const dispatch::CommandBodies& board_package_command_bodies() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A new command needs an entry here to be found by its name.
    static const dispatch::CommandBodies bodies{
        {"get_custom_boards_v2", get_custom_boards_v2},
        {"import_board", dispatch::blocking_body(import_board)},
        {"import_board_from_github", dispatch::blocking_body(import_board_from_github)},
        {"search_board_packages_from_github", dispatch::blocking_body(search_board_packages_from_github)},
        {"delete_board", dispatch::blocking_body(delete_board)},
        {"uninstall_board", dispatch::blocking_body(uninstall_board)},
    };
    return bodies;
}

}  // namespace zarn::app::boards
