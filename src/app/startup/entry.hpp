#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>


namespace zarn::app::startup {

// What the process does, decided from its arguments before anything of the application exists.
enum class EntryMode { application, prebuild_restore_helper };

// `arguments` without the program path. Only a first argument equal to the restore flag selects the
// helper.
EntryMode decide_entry(std::span<const std::string> arguments);

// The application's own arguments: its switches, and every other argument (a project to open).
struct CommandLine {
    enum class Action { run, show_help };
    Action action = Action::run;
    bool headless = false;
    std::vector<std::string> other_arguments;
};

// `arguments` without the program path (and not the helper's). Every argument that is none of the
// switches, an option we do not know and the helper's switch in any other place or letter case too, is
// left for the project opens, which pass over options: a launcher's extra option never stops the start.
CommandLine parse_command_line(std::span<const std::string> arguments);

// What --help prints: the synopsis and every switch, one line each.
std::string command_line_usage();

// The helper's one message for the arguments after the flag: a complaint about their number, or the
// summary of the restore that one manifest path asks for.
std::string run_prebuild_restore_helper(std::span<const std::string> helper_arguments);

// A helper message as written: cut to at most 4096 bytes without splitting a UTF-8 character, then "\n".
std::string helper_message_line(std::string_view text);

}  // namespace zarn::app::startup
