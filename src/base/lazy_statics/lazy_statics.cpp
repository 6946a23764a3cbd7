/*
 * Supplies process-wide values that are built on first use: compiled patterns and a token read
 * from the environment. Each accessor keeps its value in a function-local static, so racing first
 * calls still initialise it once and every caller gets a reference to the same object. The token
 * passes through parse_qualification_token, which keeps no state of its own and can be exercised
 * without the environment.
 */
#include "base/lazy_statics/lazy_statics.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/lazy_statics/fixed_data.hpp"

namespace zarn::lazy_statics {

namespace {

constexpr std::string_view k_qualification_token_variable = "ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN";

// The path part is lazy and must end in ".ino" or ".ino.cpp" right before a colon and a line
// number; the column is optional, so ":3: Fatal Error:" also matches.
constexpr std::string_view k_trusted_sketch_diagnostic =
    R"re((?i)^\s*[\"']?((?:[a-z]:[\\/]|/|\\\\)[^\r\n]*?\.ino(?:\.cpp)?)[\"']?:\d+(?::\d+)?:\s*(?:fatal\s+error|error|warning)\s*:)re";

constexpr std::string_view k_static_library_archive = R"re((?i)(?:^|/)(lib[^/()]+\.a)(?:\([^)]*\))?)re";

}  // namespace

std::optional<std::string> parse_qualification_token(const char* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string_view text(value);
    const bool valid = text.size() == 64 && std::ranges::all_of(text, [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       });
    return valid ? std::optional<std::string>(text) : std::nullopt;
}

const std::optional<std::string>& qualification_token() {
    // The result is frozen here, absent or not, so later changes to the variable have no effect.
    static const std::optional<std::string> token =
        parse_qualification_token(std::getenv(k_qualification_token_variable.data()));
    return token;
}

const regex::Regex& trusted_sketch_diagnostic_pattern() {
    static const regex::Regex pattern = require_fixed_data(regex::Regex::compile(k_trusted_sketch_diagnostic),
                                                           "trusted sketch diagnostic regex");
    return pattern;
}

const regex::Regex& combining_mark_pattern() {
    static const regex::Regex pattern =
        require_fixed_data(regex::Regex::compile(R"(\p{Mn}+)"), "combining mark regex");
    return pattern;
}

const regex::Regex& static_library_archive_pattern() {
    static const regex::Regex pattern =
        require_fixed_data(regex::Regex::compile(k_static_library_archive), "archive regex");
    return pattern;
}

}  // namespace zarn::lazy_statics
