/*
 * Checks that a timeout text is a well-formed Go duration without computing its length. The text
 * is consumed from the front as pairs of number and unit until nothing is left, and the first
 * piece that does not fit rejects it. A value that was not given passes.
 */
#include "cli/board_commands/discovery_timeout.hpp"

#include <array>
#include <cctype>

namespace zarn::cli {

namespace {

bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Consumes "12", "1.5" or ".5"; false when no digit is there.
bool take_number(std::string_view& text) {
    std::size_t position = 0;
    bool digits = false;
    while (position < text.size() && is_digit(text[position])) {
        ++position;
        digits = true;
    }
    if (position < text.size() && text[position] == '.') {
        ++position;
        while (position < text.size() && is_digit(text[position])) {
            ++position;
            digits = true;
        }
    }
    text.remove_prefix(position);
    return digits;
}

bool take_unit(std::string_view& text) {
    // Longer units first, so that "ms" is not read as "m".
    static constexpr std::array<std::string_view, 8> k_units{"ns", "us", "\u00b5s", "\u03bcs",
                                                             "ms", "s",  "m",       "h"};
    for (const std::string_view unit : k_units) {
        if (text.starts_with(unit)) {
            text.remove_prefix(unit.size());
            return true;
        }
    }
    return false;
}

}  // namespace

// One leading sign is allowed. "0" is the only number accepted without a unit, and a sign on its
// own is refused.
bool is_duration_text(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    if (text == "0") {
        return true;
    }
    if (text.empty()) {
        return false;
    }
    // "1m30s" loses "1" and "m", then "30" and "s", and ends empty.
    while (!text.empty()) {
        if (!take_number(text) || !take_unit(text)) {
            return false;
        }
    }
    return true;
}

Result<void> validate_discovery_timeout(const std::optional<std::string>& value) {
    if (value && !is_duration_text(*value)) {
        return fail(
            "invalid argument \"{0}\" for \"--discovery-timeout\" flag: time: invalid duration \"{0}\"",
            *value);
    }
    return {};
}

}  // namespace zarn::cli
