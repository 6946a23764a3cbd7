/*
 * Turns the text of a compile log into a resource snapshot by running one regular expression per
 * measurement. A pattern that fails to compile, a missing match and an unreadable number all
 * collapse into an empty optional, and parse_compile_log_resources alone turns that into an error
 * text. It reads all three measurements first, then reports the first problem in a fixed order:
 * missing values, then values out of range.
 */
#include "app/projects/last_working_version/compile_log_resources.hpp"

#include <limits>
#include <string>

#include "base/regex/regex.hpp"
#include "base/text/decimal.hpp"

namespace zarn::app::projects::last_working_version {
namespace {

// The line must hold nothing else but white space at its end, in any letter case: "[DIAG] Compile
// evidence: warning_count=3" gives 3.
constexpr std::string_view k_warning_pattern =
    R"((?im)^\[DIAG\]\s+Compile evidence:\s+warning_count=([0-9]+)\s*$)";

// The groups of the first match of `pattern`; none when it does not compile or match.
std::optional<regex::Match> first_match(std::string_view text, std::string_view pattern) {
    const auto compiled = regex::Regex::compile(pattern);
    if (!compiled) {
        return std::nullopt;
    }
    auto found = compiled->search(text);
    // Two layers are tested: the search itself can fail, and a search that worked can still have
    // found nothing.
    if (!found || !*found) {
        return std::nullopt;
    }
    return std::move(**found);
}

std::optional<std::uint64_t> group_number(const regex::Match& match, std::size_t index) {
    const auto group = match.group(index);
    return group ? text::parse_ascii_digits(*group) : std::nullopt;
}

constexpr std::string_view k_rejected = "Last-working baseline rejected: ";

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> capture_measurement_pair(std::string_view text,
                                                                                std::string_view pattern) {
    const auto match = first_match(text, pattern);
    if (!match) {
        return std::nullopt;
    }
    const auto first = group_number(*match, 1);
    const auto second = group_number(*match, 2);
    // Half a pair is useless to the bounds checks, so one bad number drops both.
    if (!first || !second) {
        return std::nullopt;
    }
    return std::pair{*first, *second};
}

// Both size patterns keep used and maximum on one line, so "Sketch uses 1000 bytes (25%). Maximum
// is 4000 bytes" gives 1000 and 4000, never a maximum from a later line.
Result<state_documents::ResourceSnapshot> parse_compile_log_resources(std::string_view compile_log) {
    const auto flash = capture_measurement_pair(compile_log, k_flash_pattern);
    const auto ram = capture_measurement_pair(compile_log, k_ram_pattern);
    std::optional<std::uint64_t> warnings;
    if (const auto warning_match = first_match(compile_log, k_warning_pattern)) {
        warnings = group_number(*warning_match, 1);
    }
    if (!flash) {
        return fail("{}compile log has no complete Flash used/maximum measurement.", k_rejected);
    }
    if (!ram) {
        return fail("{}compile log has no complete RAM used/maximum measurement.", k_rejected);
    }
    if (!warnings) {
        return fail("{}compile log has no structured warning_count measurement.", k_rejected);
    }
    // Keeps the narrowing cast below from wrapping: 4294967296 would otherwise be stored as 0
    // warnings.
    if (*warnings > std::numeric_limits<std::uint32_t>::max()) {
        return fail("{}structured warning_count exceeds u32.", k_rejected);
    }
    // A maximum of 0 is refused even with 0 used, while a completely full Flash (used equal to
    // maximum) passes.
    if (flash->second == 0 || flash->first > flash->second) {
        return fail("{}Flash resource measurement is out of bounds.", k_rejected);
    }
    if (ram->second == 0 || ram->first > ram->second) {
        return fail("{}RAM resource measurement is out of bounds.", k_rejected);
    }
    return state_documents::ResourceSnapshot{
        .flash_used_bytes = flash->first,
        .flash_max_bytes = flash->second,
        .ram_used_bytes = ram->first,
        .ram_max_bytes = ram->second,
        .warning_count = static_cast<std::uint32_t>(*warnings),
        .linker_map = std::nullopt,
    };
}

}  // namespace zarn::app::projects::last_working_version
