/*
 * Runs tool lines, argument lists and compilation database rows as managed child processes. Tool
 * lines go through the shell, whereas database rows are started directly from their arguments and
 * are refused when their text would need a shell. Every path ends in one helper that starts the
 * process after its working directory and environment have been set. For rows, a non-zero exit
 * status becomes an error and a success yields the joined output text. The parallel runner spreads
 * rows over threads and returns the results in row order.
 */
#include "engine/fast_relink/command_runners.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"

namespace zarn::engine::fast_relink {

namespace {

constexpr std::string_view k_shell = "/bin/sh";

// Case-insensitive prefix match of exactly `prefix` (ASCII), then the rest with its leading blanks trimmed.
std::optional<std::string_view> after_prefix(std::string_view text, std::string_view prefix) {
    // Only the text is lowered, so the prefix must be passed in lowercase: "CMD /C  dir" with "cmd
    // /c " leaves "dir".
    if (text.size() < prefix.size() || text::to_ascii_lowercase(text.substr(0, prefix.size())) != prefix) {
        return std::nullopt;
    }
    return text::trim_leading_white_space(text.substr(prefix.size()));
}

// Works on its own copy of the command. The directory of the place replaces the one in the
// command, even when it is unset, while the environment entries are added after those already
// there.
platform::process::ProcessCommand placed(platform::process::ProcessCommand command, const RunPlace& place) {
    command.working_directory = place.working_directory;
    for (const auto& [name, value] : place.environment) {
        command.environment.push_back({name, value});
    }
    return command;
}

// Success means only that output was obtained; the exit status is left to the caller, as
// run_ccdb_entry_command shows.
Result<build_services::ManagedOutput> run(const platform::process::ProcessCommand& command,
                                          const build_services::BuildContext& context) {
    auto output = build_services::run_managed_subprocess(command, context);
    if (!output) {
        return fail(std::move(output.error().message));
    }
    return std::move(*output);
}

// Each token is quoted separately, so the error text shows where one argument ends and the next
// begins.
std::string token_list_text(const std::vector<std::string>& tokens) {
    std::vector<std::string> quoted;
    for (const std::string& token : tokens) {
        quoted.push_back(build_services::quoted_text_literal(token));
    }
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// The argument list wins over the command text whenever it has entries. The text is split only if
// it is not blank and needs no shell, and each kind of failure gets its own message.
Result<build_services::ManagedOutput> run_row(const CompileCommandEntry& row, const RunPlace& place,
                                              const build_services::BuildContext& context) {
    if (!row.arguments.empty()) {
        auto output = run_compile_command_line(row.arguments, place, context);
        if (!output) {
            return fail_with_cause(fmt::format("failed to spawn compiler: {}", row.arguments.front()),
                                   output.error());
        }
        return output;
    }
    if (text::trim_white_space(row.command).empty()) {
        return fail("compile_commands entry has no runnable command ({})", row.file);
    }
    // This test comes before the splitting, because splitting would pass shell syntax on to the
    // compiler as plain arguments.
    if (build_services::command_needs_shell(row.command)) {
        return fail_with_cause(fmt::format("failed to run shell line: {}", row.command),
                               Error{"a compilation database row is never run through the shell"});
    }
    const std::vector<std::string> tokens = build_services::split_command_line(row.command);
    auto output = run_compile_command_line(tokens, place, context);
    if (!output) {
        return fail_with_cause(fmt::format("failed to run tokens: {}", token_list_text(tokens)),
                               output.error());
    }
    return output;
}

}  // namespace

// After trimming, a bare "cmd /c" has lost the blank that the prefix demands, so it is returned as
// it stands. A line without either prefix comes back merely trimmed.
std::string strip_cmd_c_prefix(std::string_view line) {
    const std::string_view trimmed = text::trim_white_space(line);
    if (const auto rest = after_prefix(trimmed, "cmd /c ")) {
        return std::string(*rest);
    }
    // The prefix "cmd.exe /c " is 11 characters long, so a shorter line cannot match it.
    if (trimmed.size() > 10) {
        if (const auto rest = after_prefix(trimmed, "cmd.exe /c ")) {
            return std::string(*rest);
        }
    }
    return std::string(trimmed);
}

// The whole line is one argument after -c, which leaves the splitting and expansion to the shell.
platform::process::ProcessCommand build_shell_command(std::string_view line) {
    return platform::process::make_command(std::string(k_shell), {"-c", strip_cmd_c_prefix(line)});
}

Result<build_services::ManagedOutput> run_tool_command(std::string_view line, const RunPlace& place,
                                                       const build_services::BuildContext& context) {
    return run(placed(build_shell_command(line), place), context);
}

// The first entry is the program and the rest are its arguments; no shell takes part, unlike in
// run_tool_command. The empty check must come first, since front() and begin() + 1 are invalid on
// an empty list.
Result<build_services::ManagedOutput> run_compile_command_line(const std::vector<std::string>& arguments,
                                                               const RunPlace& place,
                                                               const build_services::BuildContext& context) {
    if (arguments.empty()) {
        return fail("empty command");
    }
    return run(
        placed(platform::process::make_command(arguments.front(), {arguments.begin() + 1, arguments.end()}),
               place),
        context);
}

Result<std::string> run_ccdb_entry_command(const CompileCommandEntry& row,
                                           const EnvironmentOverrides& environment,
                                           const build_services::BuildContext& context) {
    RunPlace place{std::nullopt, environment};
    // A blank directory leaves the working directory unset instead of passing an empty path.
    if (!text::trim_white_space(row.directory).empty()) {
        place.working_directory = std::filesystem::path(row.directory);
    }
    const build_services::ManagedOutput output = ZARN_TRY(run_row(row, place, context));
    // A failure puts stderr first, so the diagnostics lead the message; a success puts stdout
    // first.
    if (output.status != 0) {
        return fail("compile failed: {}\n{}", text::to_valid_utf8(output.stderr_bytes),
                    text::to_valid_utf8(output.stdout_bytes));
    }
    std::string text;
    append_output_block(text, output.stdout_bytes);
    append_output_block(text, output.stderr_bytes);
    return text;
}

std::vector<Result<std::string>> run_ccdb_entries_parallel(const std::vector<CompileCommandEntry>& rows,
                                                           std::size_t parallelism,
                                                           const EnvironmentOverrides& environment,
                                                           const build_services::BuildContext& context) {
    // Every slot exists before any worker starts, so the vector never grows while threads write to
    // it. Each worker writes only at the indexes it has drawn, which keeps row order without a
    // lock.
    std::vector<Result<std::string>> results(rows.size(), fail("compile row was not run"));
    const auto run_from = [&](std::atomic<std::size_t>& next) {
        // fetch_add hands out each index once. The counter may pass the end: three rows and two
        // workers leave it at 5, since each worker stops on its first index beyond the last row.
        for (std::size_t index; (index = next.fetch_add(1)) < rows.size();) {
            results[index] = run_ccdb_entry_command(rows[index], environment, context);
        }
    };
    std::atomic<std::size_t> next{0};
    // A parallelism of 0 or 1 runs the rows one after another on the calling thread; with no rows
    // the result is empty.
    if (rows.size() <= 1 || parallelism < 2) {
        run_from(next);
        return results;
    }
    // Each worker is one permit: it takes the next row only when its compiler has finished.
    std::vector<std::jthread> workers;
    // No more threads than rows: a parallelism of 8 with 3 rows starts 3.
    for (std::size_t worker = 0; worker < std::min(parallelism, rows.size()); ++worker) {
        workers.emplace_back([&] { run_from(next); });
    }
    // Destroying a jthread joins it, so all slots are filled before the results are returned.
    workers.clear();
    return results;
}

// Keeps blocks on separate lines: appending "a" and then "b" to an empty buffer gives "a\nb\n".
// Empty bytes add nothing, not even a line break.
void append_output_block(std::string& buffer, std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (!buffer.empty() && buffer.back() != '\n') {
        buffer.push_back('\n');
    }
    buffer += text::to_valid_utf8(bytes);
    if (buffer.back() != '\n') {
        buffer.push_back('\n');
    }
}

}  // namespace zarn::engine::fast_relink
