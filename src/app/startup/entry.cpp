/*
 * Turns the program's arguments into a mode or a set of values, and supplies the texts for the
 * help and for the restore helper. The mode is decided first: application arguments then go
 * through the parser, while those after the restore flag go to the helper, whose answer is cut to
 * one bounded message. Nothing is printed here; the caller writes the returned text.
 */
#include "app/startup/entry.hpp"

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "engine/prebuild_restore/restore_mode/restore_mode.hpp"

namespace zarn::app::startup {

namespace {

// Counts bytes of the text alone; the newline is added after the cut, so a full message is 4097
// bytes long.
constexpr std::size_t k_helper_message_limit = 4096;

struct Switch {
    std::string_view name;
    std::string_view operand;
    std::string_view summary;
};

constexpr std::string_view k_headless = "--headless";
constexpr std::string_view k_help = "--help";

constexpr Switch k_switches[] = {
    {k_headless, "", "serve the page to a browser on 127.0.0.1 and print its address instead of opening a window"},
    {k_help, "", "print this help and exit"},
    {engine::prebuild_restore::k_prebuild_restore_flag,
     " <manifest>", "restore a build folder from a prebuild manifest (started by builds, not by hand)"},
};

}  // namespace

std::string command_line_usage() {
    std::string text = "Usage: corvane [--headless] [PROJECT.zarn ...]\n\nOptions:\n";
    // Name and operand are joined before padding, so the summaries line up at column 38: two
    // spaces, then 36 characters.
    for (const Switch& known : k_switches) {
        text += fmt::format("  {:<36}{}\n", fmt::format("{}{}", known.name, known.operand), known.summary);
    }
    return text;
}

// The order of the switches does not matter. Nothing sets the action back to run, so one help
// switch decides it wherever it stands.
CommandLine parse_command_line(std::span<const std::string> arguments) {
    CommandLine line;
    for (const std::string& argument : arguments) {
        if (argument == k_help || argument == "-h") {
            line.action = CommandLine::Action::show_help;
        } else if (argument == k_headless) {
            line.headless = true;
        } else {
            line.other_arguments.push_back(argument);
        }
    }
    return line;
}

EntryMode decide_entry(std::span<const std::string> arguments) {
    if (arguments.empty() || arguments.front() != engine::prebuild_restore::k_prebuild_restore_flag) {
        return EntryMode::application;
    }
    return EntryMode::prebuild_restore_helper;
}

std::string run_prebuild_restore_helper(std::span<const std::string> helper_arguments) {
    if (helper_arguments.empty()) {
        return "missing manifest argument";
    }
    // The count is checked before the manifest is opened, so a malformed call restores nothing.
    if (helper_arguments.size() > 1) {
        return "unexpected extra helper argument";
    }
    namespace restore = engine::prebuild_restore;
    return restore::prebuild_guard_summary(restore::run_prebuild_restore(helper_arguments.front()));
}

std::string helper_message_line(std::string_view text) {
    std::string line(text::utf8_prefix(text, k_helper_message_limit));
    line.push_back('\n');
    return line;
}

}  // namespace zarn::app::startup
