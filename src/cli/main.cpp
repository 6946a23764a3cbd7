// Our Arduino CLI: the command lines the application runs, with the output the real CLI prints.

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/board_commands/board_commands.hpp"
#include "cli/command_line/arguments.hpp"
#include "cli/command_line/invocation.hpp"
#include "cli/compile/compile_command.hpp"
#include "cli/config_commands/config_commands.hpp"
#include "cli/core_commands/core_commands.hpp"
#include "cli/lib_commands/lib_commands.hpp"
#include "cli/upload/upload_command.hpp"
#include "engine/build_services/output_lines.hpp"
#include "platform/process/child_process.hpp"

namespace {

constexpr std::string_view k_version = "1.4.1";
constexpr std::string_view k_commit = "zarnlab0";
constexpr std::string_view k_date = "2026-01-01T00:00:00Z";

// The words are parsed against an empty description just to catch an error; the parsed result
// itself is not used.
int run_version_command(const zarn::cli::Invocation& invocation) {
    if (auto parsed = zarn::cli::parse_arguments(invocation.words, {}); !parsed) {
        return zarn::cli::report_error(parsed.error());
    }
    fmt::print("arduino-cli  Version: {} Commit: {} Date: {}\n", k_version, k_commit, k_date);
    return 0;
}

using CommandGroup = int (*)(const zarn::cli::Invocation&);

// The map is built on the first call and kept for the life of the program. Its keys are views of
// string literals, so they stay valid; a key made from a temporary string would dangle.
const std::map<std::string_view, CommandGroup>& command_groups() {
    static const std::map<std::string_view, CommandGroup> groups{
        {"board", zarn::cli::run_board_command},     {"cache", zarn::cli::run_cache_command},
        {"compile", zarn::cli::run_compile_command}, {"config", zarn::cli::run_config_command},
        {"core", zarn::cli::run_core_command},       {"lib", zarn::cli::run_lib_command},
        {"upload", zarn::cli::run_upload_command},   {"version", run_version_command},
    };
    return groups;
}

// Turns the arguments into an exit code: a failed split, a missing command and an unknown one each
// end here with a message, and otherwise the group's own code is returned.
int run(const std::vector<std::string>& arguments, zarn::platform::fs::Fd answer_pipe) {
    auto invocation = zarn::cli::split_invocation(arguments);
    if (!invocation) {
        return zarn::cli::report_error(invocation.error());
    }
    // The group function receives nothing but the invocation, so the pipe has to be moved into it
    // before the dispatch below.
    invocation->answer_pipe = std::move(answer_pipe);
    if (invocation->group.empty()) {
        fmt::print(stderr, "Usage: arduino-cli [--config-file <file>] <command> [arguments...]\n");
        return 1;
    }
    // The lookup needs the exact name: "libs" does not reach "lib" but reports unknown command
    // "libs" for "arduino-cli".
    const auto group = command_groups().find(invocation->group);
    if (group == command_groups().end()) {
        return zarn::cli::report_error(
            zarn::Error{fmt::format("unknown command \"{}\" for \"arduino-cli\"", invocation->group)});
    }
    return group->second(*invocation);
}

}  // namespace

int main(int argc, char** argv) {
    // Close-on-exec before anything starts: no program of the build may write the caller's answer.
    auto answer_pipe =
        zarn::platform::process::take_answer_pipe(zarn::engine::build_services::k_cli_answer_setting);
    // The compilers it runs start programs of their own, which their death signals would not reach.
    zarn::platform::process::end_child_groups_with_this_program();
    // Skips the program's own name, so the first element is the first word the user typed.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        // Without an answer pipe a default-constructed Fd is passed, so the rest of the program
        // takes the same path either way.
        return run(arguments, answer_pipe ? std::move(*answer_pipe) : zarn::platform::fs::Fd());
    } catch (const std::exception& exception) {
        fmt::print(stderr, "Error: {}\n", exception.what());
        return 1;
    }
}
