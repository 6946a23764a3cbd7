/*
 * Parses semantic versions and puts version texts in a total order. parse_semantic_version cuts
 * the text from the right, build metadata first, then pre-release, then the three core numbers,
 * and fails as a whole if one part is malformed. compare_versions parses both texts and goes
 * through ever finer comparisons until one decides, ending with the raw bytes. The parsed
 * identifiers are views, so the text must outlive the SemanticVersion made from it.
 */
#include "base/text/version_order.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::text {

namespace {

bool is_digits(std::string_view text) {
    // The empty check is needed because all_of accepts an empty range.
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() &&
           std::ranges::all_of(text, [](char c) { return is_ascii_alphanumeric(c) || c == '-'; });
}

// A core number: digits without a leading zero that fit 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying whether value * 10 + digit would pass the maximum,
        // 18446744073709551615. With value 1844674407370955161 a final 5 is accepted, while for a
        // 6 the limit drops to 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Pre-release numbers must not have leading zeros; build metadata may.
enum class LeadingZeros { refused, allowed };

std::optional<std::vector<std::string_view>> parse_identifiers(std::string_view text,
                                                               LeadingZeros leading_zeros) {
    std::vector<std::string_view> identifiers = split_all(text, '.');
    for (const std::string_view identifier : identifiers) {
        if (!is_identifier(identifier)) {
            return std::nullopt;
        }
        // Only all-digit identifiers are concerned: "01" is refused, while "0" and "0a" pass.
        if (leading_zeros == LeadingZeros::refused && is_digits(identifier) && identifier.size() > 1 &&
            identifier.front() == '0') {
            return std::nullopt;
        }
    }
    return identifiers;
}

// Numeric identifiers compare by value (of any size), and sort before alphanumeric ones, which
// compare in ASCII order.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Without leading zeros the longer number is the larger, and at equal length byte order is
    // numeric order. So 9 sorts before 10 by length, 007 equals 7, and no conversion can overflow.
    if (a_numeric) {
        const auto significant = [](std::string_view digits) {
            const std::size_t first = digits.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view() : digits.substr(first);
        };
        a = significant(a);
        b = significant(b);
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
    }
    return a.compare(b) <=> 0;
}

// The first differing identifier decides; if one list is the start of the other, the shorter sorts
// first, so "alpha" comes before "alpha.1".
std::strong_ordering compare_identifier_lists(const std::vector<std::string_view>& a,
                                              const std::vector<std::string_view>& b) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), compare_identifier);
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // Build metadata must come off before the dash is looked for, since it may contain dashes: in
    // "1.0.0+a-b" the dash does not start a pre-release.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), LeadingZeros::allowed);
        if (!build) {
            return std::nullopt;
        }
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // The first dash separates, and later ones belong to the identifiers: "1.0.0-a-b" has the
    // single pre-release identifier "a-b".
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        auto pre_release = parse_identifiers(text.substr(dash + 1), LeadingZeros::refused);
        if (!pre_release) {
            return std::nullopt;
        }
        version.pre_release = std::move(*pre_release);
        text = text.substr(0, dash);
    }
    const std::vector<std::string_view> core = split_all(text, '.');
    if (core.size() != 3) {
        return std::nullopt;
    }
    const auto major = parse_number(core[0]);
    const auto minor = parse_number(core[1]);
    const auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        order != 0) {
        return order;
    }
    // A release sorts after its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Two releases reach this with empty lists and compare equal.
    return compare_identifier_lists(a.pre_release, b.pre_release);
}

bool is_semantic_version(std::string_view text) {
    return parse_semantic_version(text).has_value();
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    const auto parsed_a = parse_semantic_version(a);
    const auto parsed_b = parse_semantic_version(b);
    if (parsed_a && parsed_b) {
        if (const auto order = compare_precedence(*parsed_a, *parsed_b); order != 0) {
            return order;
        }
        // Build metadata is consulted only on equal precedence, which keeps this order consistent
        // with compare_precedence.
        if (const auto order = compare_identifier_lists(parsed_a->build, parsed_b->build); order != 0) {
            return order;
        }
    } else if (parsed_a || parsed_b) {
        return parsed_a ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Reached by two texts that are not versions, and by versions whose parts all compare equal.
    // "1.0.0+01" and "1.0.0+1" have equal build numbers, so the bytes decide and the first sorts
    // lower; only identical texts compare equal.
    return a.compare(b) <=> 0;
}

}  // namespace zarn::text
