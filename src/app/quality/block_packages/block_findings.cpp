/*
 * Supplies the small text and JSON tests shared by the block checks, and the validation of one
 * dependency record. Unlike a check that stops at its first fault, the validators append findings
 * to the caller's list and carry on, so one pass can report several problems. Version selectors
 * are taken apart in layers: a selector into comma-separated comparators, a comparator into
 * operator and version, and a version into numeric parts and suffix.
 */
#include "app/quality/block_packages/block_findings.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json/members.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"

namespace zarn::app::quality {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_wildcard(std::string_view part) {
    return part == "*" || part == "x" || part == "X";
}

// Leading zeros are refused: "0" and "10" pass, "01" does not. The digits are never converted, so
// a long number cannot overflow.
bool is_number_part(std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), is_ascii_digit) &&
           (part.size() == 1 || part.front() != '0');
}

// Dot-separated identifiers of ASCII letters, digits and '-' (a pre-release or build part).
bool is_identifier_list(std::string_view text) {
    for (const std::string_view part : text::split_all(text, '.')) {
        if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
                return is_ascii_letter(c) || is_ascii_digit(c) || c == '-';
            })) {
            return false;
        }
    }
    return true;
}

// A version whose minor and patch may be left out or be wildcards; a pre-release or build part only
// after a full numeric version.
bool is_partial_version(std::string_view text) {
    std::string_view core = text;
    std::string_view suffix;
    // The suffix keeps its leading sign: "1.2.3-rc.1+5" splits into the core "1.2.3" and the
    // suffix "-rc.1+5".
    if (const std::size_t at = text.find_first_of("-+"); at != std::string_view::npos) {
        core = text.substr(0, at);
        suffix = text.substr(at);
    }
    const std::vector<std::string_view> parts = text::split_all(core, '.');
    // The major part must be a number. A lone "*" is accepted earlier by `is_comparator`, while
    // "*.1" fails here.
    if (parts.size() > 3 || !is_number_part(parts[0])) {
        return false;
    }
    bool wildcard = false;
    for (std::size_t index = 1; index < parts.size(); ++index) {
        // After a wildcard only further wildcards may follow: "1.x" and "1.*.*" pass, "1.*.3" does
        // not.
        if (is_wildcard(parts[index])) {
            wildcard = true;
        } else if (wildcard || !is_number_part(parts[index])) {
            return false;
        }
    }
    if (suffix.empty()) {
        return true;
    }
    if (parts.size() != 3 || wildcard) {
        return false;
    }
    const std::size_t plus = suffix.find('+');
    // In "-rc.1+5" the plus is at 5, so 4 bytes after the dash give "rc.1" and the rest, "5", is
    // the build part. A suffix that starts with '+' has no pre-release, and a dash inside it
    // belongs to the build part.
    const std::string_view pre =
        suffix.front() == '-'
            ? suffix.substr(1, plus == std::string_view::npos ? std::string_view::npos : plus - 1)
            : std::string_view();
    if (suffix.front() == '-' && !is_identifier_list(pre)) {
        return false;
    }
    return plus == std::string_view::npos || is_identifier_list(suffix.substr(plus + 1));
}

bool is_comparator(std::string_view text) {
    std::string_view rest = text::trim_white_space(text);
    if (is_wildcard(rest)) {
        return true;
    }
    // Longer operators must come before their prefixes. If ">" were tried first, ">=1.2" would
    // leave "=1.2", which is no version. The operator is optional, but once given it needs a
    // number, so ">=*" is refused.
    for (const std::string_view op : {">=", "<=", ">", "<", "=", "~", "^"}) {
        if (rest.starts_with(op)) {
            rest = text::trim_white_space(rest.substr(op.size()));
            break;
        }
    }
    return is_partial_version(rest);
}

bool is_version_requirement(std::string_view text) {
    const std::vector<std::string_view> comparators = text::split_all(text, ',');
    return std::all_of(comparators.begin(), comparators.end(), is_comparator);
}

// The white-space separated words of `text` joined with ", ".
std::string words_joined_with_commas(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from string has unspecified contents, so it is cleared before the next
                // word is collected.
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return fmt::format("{}", fmt::join(words, ", "));
}

constexpr std::array<std::string_view, 5> k_dependency_kinds{"core", "tool", "header", "capability",
                                                             "arduino-library"};

}  // namespace

void push_quality_finding(BlockFindings& findings, std::string_view context, std::string_view text) {
    findings.push_back({"invalid-v2-metadata", "error", fmt::format("{}: {}", context, text)});
}

void join_validation_messages(const json::Object& object, std::initializer_list<std::string_view> allowed,
                              std::string_view context, BlockFindings& findings) {
    // All unknown names go into one finding, in sorted order, so the message does not depend on
    // the member order of the document.
    std::vector<std::string_view> unknown;
    for (const std::string_view key : sorted_keys(object)) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            unknown.push_back(key);
        }
    }
    if (!unknown.empty()) {
        push_quality_finding(findings, context, fmt::format("unknown fields: {}", fmt::join(unknown, ", ")));
    }
}

bool is_unique_text_list(const json::Value* value) {
    if (value == nullptr || value->kind() != json::Kind::array) {
        return false;
    }
    // Uniqueness is judged on trimmed text, so "A.h" and " A.h " are duplicates. An empty array
    // passes, and a missing value fails, which is why callers test optional members for presence
    // first.
    std::set<std::string_view> seen;
    for (const json::Value& item : value->as_array()) {
        if (item.kind() != json::Kind::string) {
            return false;
        }
        const std::string_view trimmed = text::trim_white_space(item.as_string());
        if (trimmed.empty() || !seen.insert(trimmed).second) {
            return false;
        }
    }
    return true;
}

bool is_c_identifier(std::string_view text) {
    return !text.empty() && (is_ascii_letter(text.front()) || text.front() == '_') &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

// Stricter than a C identifier: "_led" is a valid placeholder name but not a valid block type.
bool is_valid_block_type(std::string_view text) {
    return is_c_identifier(text) && is_ascii_letter(text.front());
}

bool is_blank(std::string_view text) {
    return text::trim_white_space(text).empty();
}

bool is_non_blank_text(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::string && !is_blank(value->as_string());
}

// The views point into the object's keys, so the object must outlive the result and stay unchanged
// while it is used.
std::vector<std::string_view> sorted_keys(const json::Object& object) {
    std::vector<std::string_view> keys;
    keys.reserve(object.size());
    for (const json::Member& member : object) {
        keys.push_back(member.key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool is_version_selector(std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    // The direct reading is needed for ">= 1.2", where splitting at the space would part the
    // operator from its version. The joined reading serves ">=1.2 <2.0", which becomes ">=1.2,
    // <2.0".
    return !trimmed.empty() && (text::is_semantic_version(trimmed) || is_version_requirement(trimmed) ||
                                is_version_requirement(words_joined_with_commas(trimmed)));
}

std::vector<std::string> validate_dependency_record(const json::Value& record, std::string_view context,
                                                    BlockFindings& findings) {
    // The only early exit, because without an object there are no members to check. Later faults
    // are added to `findings` and the checks go on.
    if (record.kind() != json::Kind::object) {
        push_quality_finding(findings, context, "dependency must be an object");
        return {};
    }
    const json::Object& object = record.as_object();
    join_validation_messages(object, {"kind", "id", "version", "headers", "optional", "reason", "license"},
                             context, findings);
    const std::string* kind = json::find_string(object, "kind");
    const bool known_kind = kind != nullptr && std::find(k_dependency_kinds.begin(), k_dependency_kinds.end(),
                                                         *kind) != k_dependency_kinds.end();
    if (!known_kind || !is_non_blank_text(object.find("id"))) {
        push_quality_finding(findings, context, "dependency requires a supported kind and non-empty id");
    }
    // The version may be left out, but a blank one is a fault, since a selector must have text.
    if (const json::Value* version = object.find("version");
        version != nullptr &&
        (version->kind() != json::Kind::string || !is_version_selector(version->as_string()))) {
        push_quality_finding(findings, context, "version is not a valid SemVer selector");
    }
    const json::Value* headers = object.find("headers");
    if (headers != nullptr && !is_unique_text_list(headers)) {
        push_quality_finding(findings, context, "headers must be unique non-empty strings");
    }
    for (const std::string_view member : {"reason", "license"}) {
        if (object.find(member) != nullptr && !is_non_blank_text(object.find(member))) {
            push_quality_finding(findings, context, fmt::format("{} must be non-empty", member));
        }
    }
    std::vector<std::string> names;
    // Names are gathered even if the list was reported above, exactly as written: ["A.h", 5,
    // "A.h"] adds a finding and still returns "A.h" twice. A returned name therefore does not mean
    // that the record passed.
    if (headers != nullptr && headers->kind() == json::Kind::array) {
        for (const json::Value& item : headers->as_array()) {
            if (item.kind() == json::Kind::string) {
                names.push_back(item.as_string());
            }
        }
    }
    return names;
}

}  // namespace zarn::app::quality
