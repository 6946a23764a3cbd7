#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The preprocessor's line markers (# <line> "<file>" [flags]) and the quoted file names in them.
namespace zarn::cli::sketch {

// The name inside the C string literal at the start of `text`, its escapes decoded as the preprocessor
// writes a file name (\\, \" and \n for a newline), and what follows the literal; none without one.
std::optional<std::pair<std::string, std::string_view>> read_quoted_name(std::string_view text);

struct LineMarker {
    std::string_view line_number;
    std::string file;
    std::string_view flags;  // empty, or the flags with the blank before them
};

// The line marker `line` is; none for any other line, a marker cut short among them (an older
// preprocessor writes a newline in a file name as it is).
std::optional<LineMarker> parse_line_marker(std::string_view line);

// Whether `line` begins as a line marker does, whole or not: a reader that must know every file the
// preprocessor entered gives up on one that does not parse.
bool starts_as_line_marker(std::string_view line);

// The files the preprocessor entered, named by the line markers of its output (# 12 "file" 1), once per
// entry; none when a line begins as a marker and is not a whole one, whose file would be left out.
std::optional<std::vector<std::string>> entered_files(std::string_view preprocessed);

}  // namespace zarn::cli::sketch
