/*
 * Pulls the flash size, the RAM size and the warning count out of compile log text with regular
 * expressions that each capture one decimal number. Each lookup ends in first_number, which turns
 * a missing or unreadable number into an absent value. The size parser tries the general wording
 * first and the ESP32 lines second, for flash and RAM separately.
 */
#include "app/compile/sketch_size/sketch_size.hpp"

#include <array>

#include "base/regex/regex.hpp"
#include "base/text/decimal.hpp"

namespace zarn::app::compile {

namespace {

struct Patterns {
    regex::Regex sketch_uses;
    std::array<regex::Regex, 4> esp32_flash;
    regex::Regex global_variables;
    regex::Regex esp32_ram;
    regex::Regex warning_count;
};

const Patterns& patterns() {
    // Compiled once, on the first call, and shared from then on. Each compile result is
    // dereferenced unchecked, so a changed pattern must still be a valid expression.
    static const Patterns compiled_patterns{
        *regex::Regex::compile(R"((?i)Sketch\s+uses\s+(\d+)\s+bytes)"),
        {*regex::Regex::compile(R"((?im)^[^\r\n]*\bIROM\s+(\d+)\s+code in flash\s*$)"),
         *regex::Regex::compile(R"((?im)^[^\r\n]*\bIRAM\s+(\d+)\s+code in IRAM\s*$)"),
         *regex::Regex::compile(R"((?im)^[^\r\n]*\bDATA\s+(\d+)\s+initialized variables\s*$)"),
         *regex::Regex::compile(R"((?im)^[^\r\n]*\bRODATA\s+(\d+)\s+constants\s*$)")},
        *regex::Regex::compile(R"((?i)Global\s+variables\s+use\s+(\d+)\s+bytes)"),
        *regex::Regex::compile(R"((?im)^\.\s*Variables and constants in RAM.*?used\s+(\d+)\s*/)"),
        *regex::Regex::compile(R"((?im)^\[DIAG\]\s+Compile evidence:\s+warning_count=(\d+)\s*$)"),
    };
    return compiled_patterns;
}

// The first match's number; a match whose number cannot be read counts as no match.
std::optional<std::uint64_t> first_number(const regex::Regex& pattern, std::string_view text) {
    const auto match = pattern.search(text);
    // Two layers are tested: the search itself may fail, or it may succeed without a match.
    if (!match || !*match) {
        return std::nullopt;
    }
    const std::optional<std::string_view> digits = (*match)->group(1);
    return digits ? text::parse_ascii_digits(*digits) : std::nullopt;
}

std::optional<std::uint64_t> esp32_flash(std::string_view text) {
    std::uint64_t sum = 0;
    for (const regex::Regex& pattern : patterns().esp32_flash) {
        const std::optional<std::uint64_t> part = first_number(pattern, text);
        // One missing line makes the whole sum absent, since a partial sum would pass for a
        // smaller firmware. Parts 100, 20, 3 and 4 give 127; without the 4 there is no result, not
        // 123.
        if (!part || __builtin_add_overflow(sum, *part, &sum)) {
            return std::nullopt;
        }
    }
    return sum;
}

}  // namespace

SketchSizes parse_sketch_size_lines(std::string_view text) {
    SketchSizes sizes;
    sizes.flash = first_number(patterns().sketch_uses, text);
    // Also reached when the "Sketch uses" line is there but its number does not fit 64 bits.
    if (!sizes.flash) {
        sizes.flash = esp32_flash(text);
    }
    sizes.ram = first_number(patterns().global_variables, text);
    if (!sizes.ram) {
        sizes.ram = first_number(patterns().esp32_ram, text);
    }
    return sizes;
}

std::optional<std::uint64_t> parse_warning_count_line(std::string_view text) {
    return first_number(patterns().warning_count, text);
}

}  // namespace zarn::app::compile
