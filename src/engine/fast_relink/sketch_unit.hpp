#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"

// The sketch's translation unit ("sketch/<name>.ino.cpp") written without the Arduino CLI: the
// "#line 1" directive, the Arduino include, the sketch up to its first function definition, the
// prototypes, then the rest of the sketch.
namespace zarn::engine::fast_relink {

// Writes the unit to `output`. Prototypes the previous unit at `output` carried after their own "#line"
// directives are kept while their names still occur in the sketch; every top-level definition the board
// compiles (ARDUINO_ARCH_AVR/ESP32/ESP8266 branches followed for `board`) gets one unless its name has
// one. `line_path` is the path the "#line" directive names, written as given.
Result<void> translate_sketch_to_cpp(const std::filesystem::path& output, std::string_view sketch_source,
                                     const fqbn::BoardTarget& board, const std::filesystem::path& line_path);

// Whether the branch of an "#if"/"#ifdef"/"#ifndef"/"#elif" line is compiled for the board; a line
// that tests none of the three architecture macros counts as true.
bool evaluate_arch_condition(std::string_view line, const fqbn::BoardTarget& board);

// The path's text for inside the quotes of a "#line" directive: '"' and '\' escaped with a backslash,
// C0 and C1 control characters as one three-digit octal escape per UTF-8 byte.
Result<std::string> encode_line_directive_path(const std::filesystem::path& path);

}  // namespace zarn::engine::fast_relink
