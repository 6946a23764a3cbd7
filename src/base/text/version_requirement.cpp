#include "base/text/version_requirement.hpp"

#include <algorithm>

#include "base/text/split.hpp"

namespace zarn::text {

namespace {

using Op = VersionComparator::Op;

bool is_wildcard(std::string_view part) {
    return part == "*" || part == "x" || part == "X";
}

std::optional<std::uint64_t> parse_part(std::string_view text) {
    // "0.0.N" is a complete version: reuse its number rule (digits, no leading zero, 64 bits).
    const std::string probe = std::string(text) + ".0.0";
    const std::optional<SemanticVersion> version = parse_semantic_version(probe);
    if (!version || !version->pre_release.empty() || !version->build.empty()) {
        return std::nullopt;
    }
    return version->major;
}

std::string_view trim_spaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::pair<Op, std::string_view> take_operator(std::string_view text) {
    for (const auto& [prefix, op] : {std::pair{std::string_view(">="), Op::greater_equal},
                                     {"<=", Op::less_equal},
                                     {">", Op::greater},
                                     {"<", Op::less},
                                     {"=", Op::exact},
                                     {"~", Op::tilde},
                                     {"^", Op::caret}}) {
        if (text.starts_with(prefix)) {
            return {op, trim_spaces(text.substr(prefix.size()))};
        }
    }
    return {Op::caret, text};
}

// One comparator; a bare wildcard gives none in `comparator` and still succeeds.
bool parse_comparator(std::string_view text, std::optional<VersionComparator>& comparator) {
    const auto [op, rest] = take_operator(trim_spaces(text));
    if (rest.empty()) {
        return false;
    }
    std::string_view numbers = rest;
    std::string_view pre;
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        numbers = rest.substr(0, dash);
        pre = rest.substr(dash + 1);
    }
    const std::vector<std::string_view> parts = split_all(numbers, '.');
    if (parts.empty() || parts.size() > 3) {
        return false;
    }
    VersionComparator parsed;
    parsed.op = op;
    std::vector<std::optional<std::uint64_t>> values;
    bool wild = false;
    for (const std::string_view part : parts) {
        if (is_wildcard(part)) {
            wild = true;
            values.emplace_back();
            continue;
        }
        const std::optional<std::uint64_t> value = parse_part(part);
        if (!value || wild) {
            return false;  // a number after a wildcard ("1.*.3") is no requirement
        }
        values.push_back(value);
    }
    if (!pre.empty() || rest.find('-') != std::string_view::npos) {
        const std::string full = std::string(numbers) + "-" + std::string(pre);
        const std::optional<SemanticVersion> version = parse_semantic_version(full);
        if (values.size() != 3 || wild || !version || !version->build.empty()) {
            return false;
        }
        for (const std::string_view identifier : version->pre_release) {
            parsed.pre_release.emplace_back(identifier);
        }
    }
    if (!values[0]) {
        // "*": only alone, without an operator other than none or "=".
        if (op != Op::caret && op != Op::exact) {
            return false;
        }
        comparator.reset();
        return true;
    }
    parsed.major = *values[0];
    parsed.minor = values.size() > 1 ? values[1] : std::nullopt;
    parsed.patch = values.size() > 2 && parsed.minor ? values[2] : std::nullopt;
    comparator = std::move(parsed);
    return true;
}

std::strong_ordering compare_to(const SemanticVersion& version, std::uint64_t major, std::uint64_t minor,
                                std::uint64_t patch, const std::vector<std::string>& pre_release = {}) {
    SemanticVersion bound;
    bound.major = major;
    bound.minor = minor;
    bound.patch = patch;
    for (const std::string& identifier : pre_release) {
        bound.pre_release.push_back(identifier);
    }
    return compare_precedence(version, bound);
}

// Version at least lower (with the comparator's pre-release) and below an exclusive upper bound.
struct Range {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::uint64_t upper_major = 0, upper_minor = 0, upper_patch = 0;
};

bool in_range(const SemanticVersion& version, const VersionComparator& c, const Range& range) {
    return compare_to(version, range.major, range.minor, range.patch, c.pre_release) >= 0 &&
           compare_to(version, range.upper_major, range.upper_minor, range.upper_patch) < 0;
}

bool holds(const VersionComparator& c, const SemanticVersion& v) {
    const std::uint64_t major = c.major;
    const std::uint64_t minor = c.minor.value_or(0);
    const std::uint64_t patch = c.patch.value_or(0);
    // The range a partial version covers under "=".
    const Range whole = c.minor ? (c.patch ? Range{major, minor, patch, major, minor, patch + 1}
                                           : Range{major, minor, 0, major, minor + 1, 0})
                                : Range{major, 0, 0, major + 1, 0, 0};
    switch (c.op) {
        case Op::exact:
            return c.patch ? compare_to(v, major, minor, patch, c.pre_release) == 0 : in_range(v, c, whole);
        case Op::greater:
            return c.patch ? compare_to(v, major, minor, patch, c.pre_release) > 0
                           : compare_to(v, whole.upper_major, whole.upper_minor, whole.upper_patch) >= 0;
        case Op::greater_equal:
            return compare_to(v, major, minor, patch, c.pre_release) >= 0;
        case Op::less:
            return compare_to(v, major, minor, patch, c.pre_release) < 0;
        case Op::less_equal:
            return c.patch ? compare_to(v, major, minor, patch, c.pre_release) <= 0
                           : compare_to(v, whole.upper_major, whole.upper_minor, whole.upper_patch) < 0;
        case Op::tilde:
            return c.patch ? in_range(v, c, Range{major, minor, patch, major, minor + 1, 0})
                           : in_range(v, c, whole);
        case Op::caret:
            if (!c.minor) {
                return in_range(v, c, whole);
            }
            if (major > 0) {
                return in_range(v, c, Range{major, minor, patch, major + 1, 0, 0});
            }
            if (minor > 0) {
                return in_range(v, c, Range{0, minor, patch, 0, minor + 1, 0});
            }
            return c.patch ? in_range(v, c, Range{0, 0, patch, 0, 0, patch + 1}) : in_range(v, c, whole);
    }
    return false;
}

}  // namespace

std::optional<VersionRequirement> parse_version_requirement(std::string_view text) {
    VersionRequirement requirement;
    for (const std::string_view piece : split_all(text, ',')) {
        std::optional<VersionComparator> comparator;
        if (!parse_comparator(piece, comparator)) {
            return std::nullopt;
        }
        if (comparator) {
            requirement.comparators.push_back(std::move(*comparator));
        }
    }
    return requirement;
}

bool version_requirement_matches(const VersionRequirement& requirement, const SemanticVersion& version) {
    if (!std::ranges::all_of(requirement.comparators,
                             [&](const VersionComparator& c) { return holds(c, version); })) {
        return false;
    }
    if (version.pre_release.empty()) {
        return true;
    }
    return std::ranges::any_of(requirement.comparators, [&](const VersionComparator& c) {
        return !c.pre_release.empty() && c.major == version.major && c.minor == version.minor &&
               c.patch == version.patch;
    });
}

}  // namespace zarn::text
