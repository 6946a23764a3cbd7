/*
 * Runs the board sub-commands: the first word picks list, listall or details, and the words after
 * it go to that sub-command's runner. A runner first has its words parsed and the settings loaded
 * by one shared step. It then gathers its data using the data folder from those settings, with
 * list also asking for the serial ports, and prints the result as text or as a document of JSON
 * values. Runners return 0 on success and otherwise the value of the function that reported the
 * error.
 */
#include "cli/board_commands/board_commands.hpp"

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "cli/board_commands/board_details.hpp"
#include "cli/board_commands/board_list.hpp"
#include "cli/board_commands/discovery_timeout.hpp"
#include "cli/command_line/arguments.hpp"
#include "cli/command_line/settings.hpp"
#include "platform/serial/port_enumeration.hpp"

namespace zarn::cli {

namespace {

// A failure of a command that the real CLI reports with its own prefix and no "Error: ".
int report_failure(std::string_view text) {
    // The text is passed as an argument, so braces in an error message are printed as they are and
    // not read as format fields.
    fmt::print(stderr, "{}\n", text);
    return 1;
}

// The words of one sub-command, read with its flags, and the settings of the run.
struct Prepared {
    ParsedArguments arguments;
    CliSettings settings;
};

// `command` names the sub-command in the refusal of positional words, when it takes none.
Result<Prepared> prepare(const Invocation& invocation, std::span<const std::string> words,
                         std::span<const FlagSpec> flags, std::optional<std::string_view> command) {
    ParsedArguments arguments = ZARN_TRY(parse_arguments(words, flags));
    // This runs for all three sub-commands though only list declares the flag, so the check has to
    // accept an absent value.
    ZARN_TRY(validate_discovery_timeout(arguments.value("discovery-timeout")));
    // An empty command means positional words are welcome, as for listall, which hands them on to
    // list_all_boards.
    if (command && !arguments.positionals.empty()) {
        return fail("unknown command \"{}\" for \"arduino-cli board {}\"", arguments.positionals.front(),
                    *command);
    }
    // Settings are loaded last, so a mistake in the words is reported ahead of any trouble with
    // the settings.
    CliSettings settings = ZARN_TRY(load_cli_settings(invocation.globals));
    return Prepared{std::move(arguments), std::move(settings)};
}

// Prints a result in the run's format; only the form asked for is built.
void print_result(OutputFormat format, const std::function<std::string()>& text,
                  const std::function<json::Value()>& document) {
    // Any format but text goes through print_json, which is told the format. Text is printed with
    // no line break added, so its builder must end its own lines.
    if (format == OutputFormat::text) {
        fmt::print("{}", text());
    } else {
        print_json(document(), format);
    }
}

int run_list(const Invocation& invocation, std::span<const std::string> words) {
    static constexpr std::array k_flags{FlagSpec{"discovery-timeout", FlagKind::value}};
    auto prepared = prepare(invocation, words, k_flags, "list");
    if (!prepared) {
        return report_error(prepared.error());
    }
    const auto ports = platform::serial::list_serial_ports();
    const auto installed = read_installed_boards(prepared->settings.data_folder());
    const auto detected = detect_boards(ports, installed);
    // The lambdas borrow detected by reference, which works because print_result calls one of them
    // before it returns.
    print_result(
        invocation.globals.format, [&] { return board_list_text(detected); },
        [&] { return board_list_document(detected); });
    return 0;
}

int run_listall(const Invocation& invocation, std::span<const std::string> words) {
    static constexpr std::array k_flags{FlagSpec{"show-hidden", FlagKind::switch_flag, 'a'}};
    auto prepared = prepare(invocation, words, k_flags, std::nullopt);
    if (!prepared) {
        return report_error(prepared.error());
    }
    const auto installed = read_installed_boards(prepared->settings.data_folder());
    const auto boards =
        list_all_boards(installed, prepared->arguments.positionals,
                        prepared->arguments.has("show-hidden") ? HiddenBoards::show : HiddenBoards::skip);
    print_result(
        invocation.globals.format, [&] { return board_listall_text(boards); },
        [&] { return board_listall_document(boards); });
    return 0;
}

int run_details(const Invocation& invocation, std::span<const std::string> words) {
    static constexpr std::array k_flags{FlagSpec{"fqbn", FlagKind::value, 'b'}};
    auto prepared = prepare(invocation, words, k_flags, "details");
    if (!prepared) {
        return report_error(prepared.error());
    }
    const auto fqbn = prepared->arguments.value("fqbn");
    // Checked after prepare, so a bad flag, a stray word or a settings failure is reported ahead
    // of the missing flag.
    if (!fqbn) {
        return report_error(Error{"required flag(s) \"fqbn\" not set"});
    }
    auto details = read_board_details(prepared->settings.data_folder(), *fqbn);
    if (!details) {
        // Failures past the flag checks, such as an unknown board, take this prefixed form; the
        // usage errors above go through report_error.
        return report_failure("Error getting board details: " + details.error().message);
    }
    print_result(
        invocation.globals.format, [&] { return board_details_text(*details); },
        [&] { return board_details_document(*details); });
    return 0;
}

}  // namespace

int run_board_command(const Invocation& invocation) {
    const std::span<const std::string> words(invocation.words);
    if (words.empty()) {
        return report_error(Error{"requires a sub-command: list, listall or details"});
    }
    // front() needs the empty check above. The subspan(1) calls are then valid too, and give an
    // empty span when the sub-command stands alone.
    const std::string& command = words.front();
    if (command == "list") {
        return run_list(invocation, words.subspan(1));
    }
    if (command == "listall") {
        return run_listall(invocation, words.subspan(1));
    }
    if (command == "details") {
        return run_details(invocation, words.subspan(1));
    }
    return report_error(Error{fmt::format("unknown command \"{}\" for \"arduino-cli board\"", command)});
}

}  // namespace zarn::cli
