#include "engine/pipeline/build_output/size_report.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/regex/regex.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/build_folder_documents.hpp"

namespace zarn::engine::pipeline {

namespace {

enum class NumberMatch { none, overflow, found };

struct SizeNumber {
    NumberMatch match = NumberMatch::none;
    std::uint64_t value = 0;
};

// Regular-expression white space (\s): Unicode White_Space.
std::size_t skip_white_space(std::string_view text, std::size_t position) {
    while (position < text.size()) {
        const text::Utf8Step step = text::decode_utf8(text, position);
        if (!step.valid || !text::is_unicode_white_space(step.code_point)) {
            break;
        }
        position += step.length;
    }
    return position;
}

// The first place where `head`, white space, digits, white space and "bytes" follow each other.
SizeNumber find_size_number(std::string_view text, std::string_view head) {
    for (std::size_t start = text.find(head); start != std::string_view::npos;
         start = text.find(head, start + 1)) {
        const std::size_t digits = skip_white_space(text, start + head.size());
        if (digits == start + head.size()) {
            continue;
        }
        std::size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        const std::size_t unit = skip_white_space(text, end);
        if (end == digits || unit == end || text.substr(unit, 5) != "bytes") {
            continue;
        }
        SizeNumber number{NumberMatch::found, 0};
        if (std::from_chars(text.data() + digits, text.data() + end, number.value).ec != std::errc{}) {
            number.match = NumberMatch::overflow;
        }
        return number;
    }
    return {};
}

std::uint64_t percent_of(std::uint64_t part, std::uint64_t whole) {
    return static_cast<std::uint64_t>(
        std::round(static_cast<double>(part) / static_cast<double>(whole) * 100.0));
}

std::optional<std::uint64_t> nonzero_property(const platform_config::PlatformPropertyMap& properties,
                                              std::string_view key) {
    const std::optional<std::uint64_t> value = build_services::property_u64(properties, key);
    return value == 0 ? std::nullopt : value;
}

std::string program_size_line(std::uint64_t total, const platform_config::PlatformPropertyMap& properties) {
    if (const auto maximum = nonzero_property(properties, "upload.maximum_size")) {
        return fmt::format("Sketch uses {} bytes ({}%) of program storage space. Maximum is {} bytes.", total,
                           percent_of(total, *maximum), *maximum);
    }
    return fmt::format("Sketch uses {} bytes of program storage space.", total);
}

std::string data_size_line(std::uint64_t total, const platform_config::PlatformPropertyMap& properties) {
    if (const auto maximum = nonzero_property(properties, "upload.maximum_data_size")) {
        const std::uint64_t free = total > *maximum ? 0 : *maximum - total;
        return fmt::format(
            "Global variables use {} bytes ({}%) of dynamic memory, leaving {} bytes for local variables. "
            "Maximum is {} bytes.",
            total, percent_of(total, *maximum), free, *maximum);
    }
    return fmt::format("Global variables use {} bytes of dynamic memory.", total);
}

std::optional<regex::Regex> size_pattern(const platform_config::PlatformPropertyMap& properties,
                                         const std::string& key) {
    const auto pattern = properties.find(key);
    if (pattern == properties.end()) {
        return std::nullopt;
    }
    auto compiled = regex::Regex::compile(pattern->second);
    return compiled ? std::optional<regex::Regex>(*std::move(compiled)) : std::nullopt;
}

// Adds group 1 of the pattern's first match in the line when it is a decimal number ("+" allowed);
// the sum saturates.
void add_captured_size(const regex::Regex& pattern, std::string_view line,
                       std::optional<std::uint64_t>& total) {
    const auto match = pattern.search(line);
    if (!match || !*match) {
        return;
    }
    std::optional<std::string_view> captured = (*match)->group(1);
    if (!captured) {
        return;
    }
    std::string_view digits = *captured;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size() ||
        digits.front() == '-') {
        return;
    }
    const std::uint64_t sum = total.value_or(0);
    total = value > std::numeric_limits<std::uint64_t>::max() - sum
                ? std::numeric_limits<std::uint64_t>::max()
                : sum + value;
}

}  // namespace

Result<SamdResourceSummary> parse_program_size_evidence(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        joined += index == 0 ? "" : "\n";
        joined += lines[index];
    }
    const SizeNumber program = find_size_number(joined, "Sketch uses");
    if (program.match != NumberMatch::found) {
        return fail("SAMD NativeRelink baseline has no program-size evidence");
    }
    const SizeNumber ram = find_size_number(joined, "Global variables use");
    return SamdResourceSummary{program.value, ram.match == NumberMatch::found ? ram.value : 0,
                               hash::sha256_hex(joined)};
}

std::vector<std::string> render_size_summary_lines(const SamdResourceSummary& summary,
                                                   const platform_config::PlatformPropertyMap& properties) {
    return {program_size_line(summary.program_bytes, properties),
            data_size_line(summary.ram_bytes, properties)};
}

std::vector<std::string> evaluate_size_recipe_output(const platform_config::PlatformPropertyMap& properties,
                                                     std::string_view output) {
    const std::optional<regex::Regex> program = size_pattern(properties, "recipe.size.regex");
    const std::optional<regex::Regex> data = size_pattern(properties, "recipe.size.regex.data");
    if (!program || !data) {
        return {};
    }
    std::optional<std::uint64_t> program_total;
    std::optional<std::uint64_t> data_total;
    for (std::string_view line : text::split_log_lines(output)) {
        add_captured_size(*program, line, program_total);
        add_captured_size(*data, line, data_total);
    }
    std::vector<std::string> lines;
    if (program_total) {
        lines.push_back(program_size_line(*program_total, properties));
    }
    if (data_total) {
        lines.push_back(data_size_line(*data_total, properties));
    }
    return lines;
}

std::string render_exact_match_summary(const std::vector<std::string>& size_lines,
                                       std::optional<std::uint64_t> warning_count) {
    std::string summary = "Cached build (Exact Match)\n";
    if (!size_lines.empty()) {
        summary += "[INFO] Reusing cached memory/size summary:\n";
        for (const std::string& line : size_lines) {
            summary += line;
            if (!line.ends_with('\n')) {
                summary += '\n';
            }
        }
    }
    if (warning_count) {
        summary += fmt::format("[DIAG] Compile evidence: warning_count={}\n", *warning_count);
    }
    return summary;
}

std::uint64_t count_compiler_warnings(std::string_view output) {
    std::uint64_t count = 0;
    for (std::string_view line : text::split_all(output, '\n')) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (text::contains_ascii_case_insensitive(line, "warning:")) {
            ++count;
        }
    }
    return count;
}

}  // namespace zarn::engine::pipeline
