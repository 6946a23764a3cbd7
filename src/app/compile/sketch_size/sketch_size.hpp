#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Firmware sizes and the warning count, read back from the text of a compile log.
namespace zarn::app::compile {

// Absent means the log does not say.
struct SketchSizes {
    std::optional<std::uint64_t> flash;
    std::optional<std::uint64_t> ram;

    friend bool operator==(const SketchSizes&, const SketchSizes&) = default;
};

// Flash from the "Sketch uses" line, else the sum of the four ESP32 per-memory lines; RAM from the
// "Global variables use" line, else the ESP32 ". Variables and constants in RAM" line. Only the first
// match of each pattern counts; a number that does not fit 64 bits makes that pattern absent.
SketchSizes parse_sketch_size_lines(std::string_view text);

// The number of the first "[DIAG] Compile evidence: warning_count=N" line.
std::optional<std::uint64_t> parse_warning_count_line(std::string_view text);

}  // namespace zarn::app::compile
