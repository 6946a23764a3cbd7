/*
 * Turns the text printed by a size tool into usage lines, warnings and an optional error. The
 * entry point takes its patterns and limits from the platform properties, adds up the matching
 * lines once for program storage and once for dynamic memory, then passes plain numbers to the
 * formatting step. That step does no parsing and cannot fail, so a bad pattern shows up as a
 * failed result, while a sketch that does not fit is a successful result with its error field set.
 */
#include "cli/compile/size_report.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/regex/regex.hpp"

namespace zarn::cli::compile {

namespace {

constexpr std::string_view k_too_big_advice =
    "Sketch too big; see https://support.arduino.cc/hc/en-us/articles/360013825179 for tips on reducing it.";
constexpr std::string_view k_no_memory_advice =
    "Not enough memory; see https://support.arduino.cc/hc/en-us/articles/360013825179 for tips on reducing "
    "your "
    "footprint.";

// Gives none for a missing key as well as for text that is not entirely a decimal number, so
// callers cannot tell the two apart.
std::optional<std::uint64_t> number_property(const engine::platform_config::PlatformPropertyMap& properties,
                                             const std::string& key) {
    const auto entry = properties.find(key);
    if (entry == properties.end()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const std::string& text = entry->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error, so the end pointer is compared
    // too: "2048" is read, while "2048B" and empty text give none.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The pattern is searched in one line at a time, so each line adds at most one number and a
// leading ^ means the start of that line. When nothing matches the result is 0, not a failure.
Result<std::uint64_t> sum_size_matches(std::string_view output, std::string_view pattern) {
    const regex::Regex expression = ZARN_TRY(regex::Regex::compile(pattern));
    std::uint64_t total = 0;
    std::size_t position = 0;
    while (position < output.size()) {
        std::size_t end = output.find('\n', position);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        std::string_view line = output.substr(position, end - position);
        // Moves on before the match is tried, so the continue below cannot loop on the same line.
        // After a last line without a newline this lands past the end and stops the loop.
        position = end + 1;
        // Output with CR LF line ends is matched as if it had plain ones.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const auto match = ZARN_TRY(expression.search(line));
        if (!match) {
            continue;
        }
        const auto group = match->group(1);
        std::uint64_t value = 0;
        // A group that took no part in the match, or that does not start with a number, adds
        // nothing.
        if (group && std::from_chars(group->data(), group->data() + group->size(), value).ec == std::errc{}) {
            total += value;
        }
    }
    return total;
}

SizeReport describe_sizes(std::uint64_t program_size, std::optional<std::uint64_t> data_size,
                          std::optional<std::uint64_t> maximum_size,
                          std::optional<std::uint64_t> maximum_data_size,
                          std::uint64_t warn_data_percentage) {
    SizeReport report;
    // A maximum of zero is treated like an absent one, which also keeps the division below from
    // dividing by zero.
    if (maximum_size && *maximum_size > 0) {
        report.lines.push_back(
            fmt::format("Sketch uses {} bytes ({}%) of program storage space. Maximum is {} bytes.",
                        program_size, program_size * 100 / *maximum_size, *maximum_size));
    } else {
        report.lines.push_back(fmt::format("Sketch uses {} bytes of program storage space.", program_size));
    }
    if (data_size) {
        if (maximum_data_size && *maximum_data_size > 0) {
            // The sizes are unsigned, so a plain subtraction would wrap when the data is over the
            // limit: 3000 of 2048 bytes leaves 0.
            const std::uint64_t left = *data_size > *maximum_data_size ? 0 : *maximum_data_size - *data_size;
            report.lines.push_back(fmt::format(
                "Global variables use {} bytes ({}%) of dynamic memory, leaving {} bytes for local "
                "variables. Maximum is {} bytes.",
                *data_size, *data_size * 100 / *maximum_data_size, left, *maximum_data_size));
        } else {
            report.lines.push_back(
                fmt::format("Global variables use {} bytes of dynamic memory.", *data_size));
        }
    }
    // Program storage is checked first and returns at once, so a sketch that exceeds both limits
    // reports just this error. The usage lines are already in the report by then.
    if (maximum_size && *maximum_size > 0 && program_size > *maximum_size) {
        report.warnings.emplace_back(k_too_big_advice);
        report.error = "text section exceeds available space in board";
        return report;
    }
    if (data_size && maximum_data_size && *maximum_data_size > 0) {
        if (*data_size > *maximum_data_size) {
            report.warnings.emplace_back(k_no_memory_advice);
            report.error = "data section exceeds available space in board";
        } else if (*data_size * 100 > *maximum_data_size * warn_data_percentage) {
            report.warnings.emplace_back("Low memory available, stability problems may occur.");
        }
    }
    return report;
}

Result<SizeReport> size_report_from_output(std::string_view output,
                                           const engine::platform_config::PlatformPropertyMap& properties) {
    const auto text_pattern = properties.find("recipe.size.regex");
    if (text_pattern == properties.end() || text_pattern->second.empty()) {
        return fail("Invalid size regexp: recipe.size.regex is missing");
    }
    auto program_size = sum_size_matches(output, text_pattern->second);
    if (!program_size) {
        return fail_with_cause("Invalid size regexp", std::move(program_size.error()));
    }
    std::optional<std::uint64_t> data_size;
    // The data pattern is optional: when it is missing or empty, data_size stays unset and the
    // report says nothing about dynamic memory, rather than claiming 0 bytes.
    if (const auto data_pattern = properties.find("recipe.size.regex.data");
        data_pattern != properties.end() && !data_pattern->second.empty()) {
        auto size = sum_size_matches(output, data_pattern->second);
        if (!size) {
            return fail_with_cause("Invalid data size regexp", std::move(size.error()));
        }
        data_size = *size;
    }
    // A limit that is missing or unreadable drops the percentage and the check for that memory.
    // The warning threshold falls back to 75 instead.
    return describe_sizes(*program_size, data_size, number_property(properties, "upload.maximum_size"),
                          number_property(properties, "upload.maximum_data_size"),
                          number_property(properties, "build.warn_data_percentage").value_or(75));
}

}  // namespace zarn::cli::compile
