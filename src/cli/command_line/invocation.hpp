#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::cli {

enum class OutputFormat { text, json, json_compact };

// The flags every command accepts.
struct GlobalOptions {
    std::optional<std::filesystem::path> config_file;
    OutputFormat format = OutputFormat::text;
    bool no_color = false;
    // "--additional-urls a,b" (repeatable), added to the configured package index URLs.
    std::vector<std::string> additional_urls;
};

// One run of the program: the global options and the words after the command group ("core",
// "compile", ...), with the global flags taken out.
struct Invocation {
    GlobalOptions globals;
    std::string group;
    std::vector<std::string> words;
    // The caller's pipe for the compile's answer, taken at the start; invalid when it gave none.
    platform::fs::Fd answer_pipe;
};

// Splits the program's arguments into global options, the command group and its words.
// A missing group leaves `group` empty.
Result<Invocation> split_invocation(std::span<const std::string> arguments);

// Writes an error as the CLI does ("Error: <text>" on standard error) and returns exit code 1.
int report_error(const Error& error);

// Prints a result document in the requested JSON layout (pretty for "json", compact for "jsonmini").
void print_json(const json::Value& document, OutputFormat format);

}  // namespace zarn::cli
