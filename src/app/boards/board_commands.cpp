/*
 * Runs the toolchain root's Arduino CLI, or looks up one board's details, to answer the board
 * commands, and publishes the handlers in a table keyed by command name. The handlers defined here
 * take their context and arguments from BodyInput, call a helper that returns Result<std::string>,
 * and convert it with from_text_result. ZARN_TRY in the helpers hands a failure straight back, so
 * the first step that fails supplies the message.
 */
#include "app/boards/board_commands.hpp"

#include <string>
#include <vector>

#include "app/boards/board_lookups.hpp"
#include "app/boards/board_package_commands.hpp"
#include "app/boards/passport_commands.hpp"
#include "arduino_client/boards/pin_alias_catalog.hpp"
#include "arduino_client/client/arduino_cli_client.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/written_fqbn.hpp"

namespace zarn::app::boards {
namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

constexpr std::size_t k_max_pin_alias_fqbn_bytes = 1024;

// Both sides of the outcome hold a JSON string. CLI output that is itself JSON is not parsed here,
// so the receiver gets it as text and has to parse it.
CommandOutcome from_text_result(Result<std::string> result) {
    if (!result) {
        return std::unexpected(json::Value(std::move(result.error().message)));
    }
    return json::Value(std::move(*result));
}

// The standard output of one "board" command of the toolchain root's Arduino CLI, in JSON.
Result<std::string> run_board_command(dispatch::CommandContext& context, const std::string& command) {
    const std::filesystem::path root = ZARN_TRY(context.paths.toolchain_root());
    arduino_client::client::ArduinoCliClient client =
        arduino_client::client::create_arduino_cli_client({.root = root, .manifest = nullptr});
    // Comes before the run so that an incomplete toolchain root is reported by this check, not by
    // a failed process start.
    ZARN_TRY(arduino_client::client::check_cli_presence(client));
    return arduino_client::client::run_arduino_cli_command(
        client, "arduino-cli board " + command, {"board", command, "--format", "json"}, context.install);
}

// The request's FQBN, trimmed, read once here: at most 1024 bytes on one line with at least the
// "vendor:arch:board" fields.
Result<std::string_view> pin_alias_fqbn(std::string_view requested) {
    const std::string_view fqbn = text::trim_white_space(requested);
    // Trimming comes first, so a line break at either end is dropped while one inside, as in
    // "a:b:c\nd", is refused. Exactly 1024 bytes still pass. "arduino:avr" has two fields and
    // fails.
    if (fqbn.size() > k_max_pin_alias_fqbn_bytes || fqbn.find_first_of("\r\n") != std::string_view::npos ||
        engine::fqbn::WrittenFqbn(fqbn).fields().size() < 3) {
        return fail("Invalid resolved FQBN for Core pin aliases");
    }
    return fqbn;
}

Result<std::string> installed_core_pin_aliases(dispatch::CommandContext& context,
                                               std::string_view requested) {
    const std::string_view fqbn = ZARN_TRY(pin_alias_fqbn(requested));
    json::Value details = ZARN_TRY(fetch_board_details(context, fqbn));
    // The catalogue is added to details in place and then looked up by its member name, which is
    // why details is not const.
    ZARN_TRY(arduino_client::boards::build_core_pin_alias_catalog(details, fqbn));
    const json::Value* catalog = details.as_object().find(arduino_client::boards::k_pin_alias_catalog_member);
    return json::write(catalog ? *catalog : json::Value());
}

CommandOutcome arduino_board_list(const BodyInput& input) {
    return from_text_result(run_board_command(input.context, "list"));
}

// The boards of every installed platform, with the names of their boards files: the catalogue of new
// projects offers them beside its own boards.
CommandOutcome arduino_board_listall(const BodyInput& input) {
    return from_text_result(run_board_command(input.context, "listall"));
}

CommandOutcome get_board_details(const BodyInput& input) {
    return from_text_result(custom_board_details_json(input.context, input.arguments.text("fqbn")));
}

CommandOutcome get_installed_core_pin_aliases(const BodyInput& input) {
    return from_text_result(installed_core_pin_aliases(input.context, input.arguments.text("fqbn")));
}

}  // namespace

const dispatch::CommandBodies& command_bodies() {
    static const dispatch::CommandBodies own{
        {"arduino_board_list", dispatch::blocking_body(arduino_board_list)},
        {"arduino_board_listall", dispatch::blocking_body(arduino_board_listall)},
        {"get_board_details", dispatch::blocking_body(get_board_details)},
        {"get_installed_core_pin_aliases", dispatch::blocking_body(get_installed_core_pin_aliases)},
        {"get_board_passport", get_board_passport},
        {"get_board_success_history", get_board_success_history},
    };
    // The merge reads both tables through pointers, so own has to be initialised first. Being
    // static, the merged table outlives the returned reference.
    static const dispatch::CommandBodies bodies =
        dispatch::merge_command_bodies({&own, &board_package_command_bodies()});
    return bodies;
}

}  // namespace zarn::app::boards
