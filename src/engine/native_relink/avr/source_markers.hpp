#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/native_relink/avr/state_files.hpp"

// The block editor's source markers behind literal include lines, and the one audited preprocessing
// construct it generates: the MsTimer2 compatibility scaffold.
namespace zarn::engine::native_relink::avr {

// The lower-cased header of a literal "#include <x>" or "#include \"x\"" line, also when well-formed
// source markers follow it; none for any other line.
std::optional<std::string> parse_literal_include_line(std::string_view line);

// "#include <Arduino.h>\n" and the sketch after the scaffold when the sketch opens with the exact
// audited scaffold; none when it does not open with one; a refusal for a damaged or repeated one.
GateResult<std::optional<std::string>> extract_mstimer2_scaffold(std::string_view sketch);

}  // namespace zarn::engine::native_relink::avr
