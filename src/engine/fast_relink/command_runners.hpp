#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"

// Runners for recipe lines, argument lists and compilation-database rows: each prepares one child and
// hands it to the managed runner, which owns capture, cancellation and tree kills.
namespace zarn::engine::fast_relink {

using EnvironmentOverrides = std::map<std::string, std::string>;

struct RunPlace {
    std::optional<std::filesystem::path> working_directory;
    EnvironmentOverrides environment;  // set on top of the inherited environment
};

// The line trimmed, without a leading "cmd /c " or "cmd.exe /c " (any case, single blanks).
std::string strip_cmd_c_prefix(std::string_view line);

// "/bin/sh -c <line without the cmd prefix>".
platform::process::ProcessCommand build_shell_command(std::string_view line);

// A platform recipe or hook line through the shell; the exit status is the caller's to judge.
Result<build_services::ManagedOutput> run_tool_command(std::string_view line, const RunPlace& place,
                                                       const build_services::BuildContext& context);

// An argument list started directly; "empty command" for none.
Result<build_services::ManagedOutput> run_compile_command_line(const std::vector<std::string>& arguments,
                                                               const RunPlace& place,
                                                               const build_services::BuildContext& context);

// Compiles one database row from its `arguments`, else from its `command` split into words. A command
// that needs the shell is refused rather than run: a database row is a file's text, never a shell line.
// Success gives standard output then standard error, each block ending in a line feed; a non-zero exit
// gives "compile failed: <stderr>\n<stdout>".
Result<std::string> run_ccdb_entry_command(const CompileCommandEntry& row,
                                           const EnvironmentOverrides& environment,
                                           const build_services::BuildContext& context);

// Compiles the rows with at most `parallelism` compilers at once, each inside the build `context` (a
// cancel of the build kills every running compiler); one result per row, in row order. One row, or a
// parallelism below 2, runs the rows one after another on the calling thread.
std::vector<Result<std::string>> run_ccdb_entries_parallel(const std::vector<CompileCommandEntry>& rows,
                                                           std::size_t parallelism,
                                                           const EnvironmentOverrides& environment,
                                                           const build_services::BuildContext& context);

// Appends `bytes` (invalid UTF-8 replaced) as a block of its own that ends in a line feed.
void append_output_block(std::string& buffer, std::string_view bytes);

}  // namespace zarn::engine::fast_relink
