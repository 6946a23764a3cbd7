#include "cli/board_commands/board_commands.hpp"

#include <array>
#include <cstdio>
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
    fmt::print(stderr, "{}\n", text);
    return 1;
}

void print_text(std::string_view text) {
    fmt::print("{}", text);
}

int run_list(const Invocation& invocation, std::span<const std::string> words) {
    static constexpr std::array k_flags{FlagSpec{"discovery-timeout", FlagKind::value}};
    auto parsed = parse_arguments(words, k_flags);
    if (!parsed) {
        return report_error(parsed.error());
    }
    if (auto timeout = validate_discovery_timeout(parsed->value("discovery-timeout")); !timeout) {
        return report_error(timeout.error());
    }
    if (!parsed->positionals.empty()) {
        return report_error(Error{fmt::format("unknown command \"{}\" for \"arduino-cli board list\"",
                                              parsed->positionals.front())});
    }
    auto settings = load_cli_settings(invocation.globals);
    if (!settings) {
        return report_error(settings.error());
    }
    const auto ports = platform::serial::list_serial_ports();
    const auto installed = read_installed_boards(settings->data_folder());
    const auto detected = detect_boards(ports, installed);
    if (invocation.globals.format == OutputFormat::text) {
        print_text(board_list_text(detected));
    } else {
        print_json(board_list_document(detected), invocation.globals.format);
    }
    return 0;
}

int run_listall(const Invocation& invocation, std::span<const std::string> words) {
    static constexpr std::array k_flags{FlagSpec{"show-hidden", FlagKind::switch_flag, 'a'}};
    auto parsed = parse_arguments(words, k_flags);
    if (!parsed) {
        return report_error(parsed.error());
    }
    auto settings = load_cli_settings(invocation.globals);
    if (!settings) {
        return report_error(settings.error());
    }
    const auto installed = read_installed_boards(settings->data_folder());
    const auto boards = list_all_boards(installed, parsed->positionals,
                                        parsed->has("show-hidden") ? HiddenBoards::show : HiddenBoards::skip);
    if (invocation.globals.format == OutputFormat::text) {
        print_text(board_listall_text(boards));
    } else {
        print_json(board_listall_document(boards), invocation.globals.format);
    }
    return 0;
}

int run_details(const Invocation& invocation, std::span<const std::string> words) {
    static constexpr std::array k_flags{FlagSpec{"fqbn", FlagKind::value, 'b'}};
    auto parsed = parse_arguments(words, k_flags);
    if (!parsed) {
        return report_error(parsed.error());
    }
    if (!parsed->positionals.empty()) {
        return report_error(Error{fmt::format("unknown command \"{}\" for \"arduino-cli board details\"",
                                              parsed->positionals.front())});
    }
    const auto fqbn = parsed->value("fqbn");
    if (!fqbn) {
        return report_error(Error{"required flag(s) \"fqbn\" not set"});
    }
    auto settings = load_cli_settings(invocation.globals);
    if (!settings) {
        return report_error(settings.error());
    }
    auto details = read_board_details(settings->data_folder(), *fqbn);
    if (!details) {
        return report_failure("Error getting board details: " + details.error().message);
    }
    if (invocation.globals.format == OutputFormat::text) {
        print_text(board_details_text(*details));
    } else {
        print_json(board_details_document(*details), invocation.globals.format);
    }
    return 0;
}

}  // namespace

int run_board_command(const Invocation& invocation) {
    const std::span<const std::string> words(invocation.words);
    if (words.empty()) {
        return report_error(Error{"requires a sub-command: list, listall or details"});
    }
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
