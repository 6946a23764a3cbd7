#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "app/projects/state_documents/version_snapshots.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects::last_working_version {

// The Arduino CLI's size lines: used bytes, then the maximum.
inline constexpr std::string_view k_flash_pattern =
    R"((?im)^Sketch uses\s+([0-9]+)\s+bytes[^\r\n]*?Maximum is\s+([0-9]+)\s+bytes)";
inline constexpr std::string_view k_ram_pattern =
    R"((?im)^Global variables use\s+([0-9]+)\s+bytes[^\r\n]*?Maximum is\s+([0-9]+)\s+bytes)";

// The first match of `pattern` (two capture groups of digits) in `text`, as two unsigned 64-bit
// numbers; none when the pattern does not compile, nothing matches or a number exceeds 64 bits.
std::optional<std::pair<std::uint64_t, std::uint64_t>> capture_measurement_pair(std::string_view text,
                                                                                std::string_view pattern);

// Flash and RAM use with their maxima as the Arduino CLI prints them, and the structured warning
// count of the build log; refused with a "Last-working baseline rejected: " text when one is missing
// or out of bounds. The linker map is left unset.
Result<state_documents::ResourceSnapshot> parse_compile_log_resources(std::string_view compile_log);

}  // namespace zarn::app::projects::last_working_version
