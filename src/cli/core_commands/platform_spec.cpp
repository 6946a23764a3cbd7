/*
 * Splits a platform argument at its separators and accepts it only if every part could be a folder
 * name.
 */
#include "cli/core_commands/platform_spec.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"

namespace zarn::cli {

bool is_package_identifier(std::string_view text) {
    const auto allowed = [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '.' || c == '_' || c == '-' || c == '+';
    };
    // The rule for the first character refuses ".." and names that look like options, such as
    // "--help".
    return !text.empty() && text.size() <= 128 && text.front() != '.' && text.front() != '-' &&
           std::all_of(text.begin(), text.end(), allowed);
}

Result<PlatformSpec> parse_platform_spec(std::string_view text) {
    const size_t at = text.find('@');
    const std::string_view id = text.substr(0, at);
    const size_t colon = id.find(':');
    PlatformSpec spec;
    // Without a colon both parts stay empty and fail the check below. A second colon stays in the
    // architecture, so "arduino:avr:uno" fails on "avr:uno".
    if (colon != std::string_view::npos) {
        spec.vendor = std::string(id.substr(0, colon));
        spec.architecture = std::string(id.substr(colon + 1));
    }
    if (at != std::string_view::npos) {
        spec.version = std::string(text.substr(at + 1));
    }
    if (!is_package_identifier(spec.vendor) || !is_package_identifier(spec.architecture) ||
        (spec.version && !is_package_identifier(*spec.version))) {
        return fail("invalid item {}", text);
    }
    return spec;
}

}  // namespace zarn::cli
