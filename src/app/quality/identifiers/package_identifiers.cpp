#include "app/quality/identifiers/package_identifiers.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::quality {

namespace {

constexpr std::size_t k_max_identifier_bytes = 128;
constexpr std::size_t k_max_options_bytes = 2048;

bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_options_character(char c) {
    return is_ascii_alphanumeric(c) || c == ',' || c == '=' || c == '.' || c == '_' || c == '-';
}

}  // namespace

bool is_valid_package_identifier(std::string_view text, bool allow_dot) {
    const std::string_view trimmed = text::trim_white_space(text);
    if (trimmed.empty() || trimmed.size() > k_max_identifier_bytes ||
        !is_ascii_alphanumeric(trimmed.front())) {
        return false;
    }
    for (const char c : trimmed.substr(1)) {
        if (!is_ascii_alphanumeric(c) && c != '-' && c != '_' && !(allow_dot && c == '.')) {
            return false;
        }
    }
    return true;
}

Result<std::string> parse_board_scope(std::string_view fqbn) {
    const std::vector<std::string_view> parts = text::split_all(text::trim_white_space(fqbn), ':');
    if (parts.size() != 3 && parts.size() != 4) {
        return fail(
            "Invalid board scope '{}': expected package:architecture:board with optional FQBN menu "
            "options.",
            fqbn);
    }
    constexpr std::array<std::string_view, 3> k_token_names{"package", "architecture", "board"};
    for (std::size_t index = 0; index < k_token_names.size(); ++index) {
        if (!is_valid_package_identifier(parts[index], true)) {
            return fail("Invalid board scope '{}': {} token is empty or contains unsafe characters.", fqbn,
                        k_token_names[index]);
        }
    }
    if (parts.size() == 4) {
        const std::string_view options = parts[3];
        if (options.empty() || options.size() > k_max_options_bytes ||
            !std::all_of(options.begin(), options.end(), is_options_character)) {
            return fail("Invalid board scope '{}': malformed or unsafe FQBN menu options.", fqbn);
        }
    }
    return std::string(parts[0]) + ":" + std::string(parts[1]) + ":" + std::string(parts[2]);
}

}  // namespace zarn::app::quality
