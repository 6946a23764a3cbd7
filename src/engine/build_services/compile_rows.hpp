#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/compile_database.hpp"

namespace zarn::engine::build_services {

using documents::CompileCommandEntry;

// Splits a command text at unquoted white space; single and double quotes group and are dropped, a
// backslash escapes nothing. Tokens wrapped in a further pair of equal quotes lose them, and \" in a
// token becomes ". Never fails; an unclosed quote ends with the text.
std::vector<std::string> split_command_line(std::string_view text);

// The row's argument vector: `arguments` when present, else `command` split, else empty.
std::vector<std::string> ccdb_entry_arguments(const CompileCommandEntry& entry);

// The path after the first "-o" that has a following argument, trimmed and unquoted, joined to
// `directory` when relative and the directory is not blank; none without one or when it is empty.
std::optional<std::filesystem::path> find_output_argument(const std::vector<std::string>& arguments,
                                                          std::string_view directory);

// The object the row writes (`find_output_argument` of its argument vector).
std::optional<std::filesystem::path> ccdb_entry_output_path(const CompileCommandEntry& entry);

// The row's source: `file` trimmed and unquoted, joined to `directory` when relative.
std::filesystem::path resolve_entry_path(const CompileCommandEntry& entry);

// True for the row of the sketch's generated unit ".../build/[one folder/]sketch/<name>.ino.cpp".
bool is_sketch_unit_entry(const CompileCommandEntry& entry);

// True when the row's source is a "<name>.ino.cpp" directly in `build_folder`'s "sketch" folder.
bool is_build_sketch_unit_entry(const CompileCommandEntry& entry, const std::filesystem::path& build_folder);

// Splits an expanded compiler recipe into arguments: blanks separate, quotes group and are dropped,
// except the quotes of a "-Dname=" value, which stay. No escapes.
Result<std::vector<std::string>> tokenize_compiler_recipe(std::string_view text);

// True when a command line needs an operator interpreter ("&&", "||", '|', '>' or '<').
bool command_needs_shell(std::string_view line);

// The canonical path's text; for a missing last component the canonical parent with the name
// appended; otherwise the path's own text.
std::string canonicalize_lenient(const std::filesystem::path& path);

// The canonical text of the path an argument names (relative to `directory`); none for options,
// response files and empty tokens.
std::optional<std::string> resolve_ccdb_path_token(std::string_view token, std::string_view directory);

// The row's command turned into a dependency-only run: its outputs and dependency options removed,
// "-M -MF <depfile> -MT <target>" appended. Refused unless one argument provably is the row's source.
Result<std::vector<std::string>> check_dependency_probe_command(const CompileCommandEntry& entry,
                                                                const std::filesystem::path& depfile,
                                                                const std::filesystem::path& target);

// A unique temporary name beside `target` for the probe's dependency file.
Result<std::filesystem::path> dependency_probe_temp_path(const std::filesystem::path& target);

// Positions of every "-o" that has a following argument.
std::vector<std::size_t> output_option_positions(const std::vector<std::string>& arguments);

// False for flags only a C++ compiler accepts ("-std=c++..", "-std=gnu++..", "-fno-rtti",
// "-fpermissive", "-fno-exceptions", "-felide-constructors"), which a C or assembler command must drop.
bool keep_c_compatible_flag(std::string_view flag);

}  // namespace zarn::engine::build_services
