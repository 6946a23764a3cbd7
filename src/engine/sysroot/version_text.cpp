#include "engine/sysroot/version_text.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::sysroot {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string lower(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), to_lower);
    return result;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_digit);
}

std::optional<std::uint64_t> parse_u64(std::string_view digits) {
    if (!all_digits(digits)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<PrereleaseIdentifier> parse_identifier(std::string_view text) {
    if (all_digits(text)) {
        if (auto number = parse_u64(text)) {
            return PrereleaseIdentifier(*number);
        }
        return std::nullopt;
    }
    const bool valid = !text.empty() && std::ranges::all_of(text, [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '-';
    });
    if (!valid) {
        return std::nullopt;
    }
    return PrereleaseIdentifier(lower(text));
}

std::strong_ordering compare_identifiers(const PrereleaseIdentifier& a, const PrereleaseIdentifier& b) {
    if (a.index() != b.index()) {
        // A numeric identifier sorts before an alphanumeric one.
        return a.index() <=> b.index();
    }
    if (const auto* number = std::get_if<std::uint64_t>(&a)) {
        return *number <=> std::get<std::uint64_t>(b);
    }
    return std::get<std::string>(a).compare(std::get<std::string>(b)) <=> 0;
}

std::strong_ordering compare_parsed(const ParsedVersion& a, const ParsedVersion& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        order != 0) {
        return order;
    }
    if (!a.prerelease || !b.prerelease) {
        // A release is greater than any of its pre-releases.
        return b.prerelease.has_value() <=> a.prerelease.has_value();
    }
    const auto& left = *a.prerelease;
    const auto& right = *b.prerelease;
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (auto order = compare_identifiers(left[i], right[i]); order != 0) {
            return order;
        }
    }
    return left.size() <=> right.size();
}

struct Chunk {
    bool digits = false;
    std::string text;
};

std::vector<Chunk> chunks_of(std::string_view text) {
    std::vector<Chunk> chunks;
    for (char c : text) {
        const bool digit = is_digit(c);
        if (chunks.empty() || chunks.back().digits != digit) {
            chunks.push_back({digit, {}});
        }
        chunks.back().text.push_back(to_lower(c));
    }
    return chunks;
}

std::size_t significant_length(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? 0 : digits.size() - first;
}

std::strong_ordering compare_chunks(const Chunk& a, const Chunk& b) {
    if (a.digits && b.digits) {
        if (auto order = significant_length(a.text) <=> significant_length(b.text); order != 0) {
            return order;
        }
    }
    return a.text.compare(b.text) <=> 0;
}

std::strong_ordering compare_naturally(std::string_view a, std::string_view b) {
    const auto left = chunks_of(a);
    const auto right = chunks_of(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (auto order = compare_chunks(left[i], right[i]); order != 0) {
            return order;
        }
    }
    return left.size() <=> right.size();
}

}  // namespace

std::optional<ParsedVersion> parse_version_text(std::string_view text) {
    text = trim(text);
    while (!text.empty() && text.front() == 'v') {
        text.remove_prefix(1);
    }
    text = text.substr(0, text.find('+'));

    std::string_view core = text;
    std::optional<std::string_view> prerelease_text;
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        prerelease_text = text.substr(dash + 1);
    }

    const auto numbers = text::split_all(core, '.');
    if (numbers.size() != 3) {
        return std::nullopt;
    }
    ParsedVersion version;
    std::uint64_t* targets[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto number = parse_u64(numbers[i]);
        if (!number) {
            return std::nullopt;
        }
        *targets[i] = *number;
    }

    if (prerelease_text) {
        if (prerelease_text->empty()) {
            return std::nullopt;
        }
        std::vector<PrereleaseIdentifier> identifiers;
        for (std::string_view part : text::split_all(*prerelease_text, '.')) {
            auto identifier = parse_identifier(part);
            if (!identifier) {
                return std::nullopt;
            }
            identifiers.push_back(std::move(*identifier));
        }
        version.prerelease = std::move(identifiers);
    }
    return version;
}

bool version_texts_equal(std::string_view a, std::string_view b) {
    if (lower(trim(a)) == lower(trim(b))) {
        return true;
    }
    const auto left = parse_version_text(a);
    const auto right = parse_version_text(b);
    return left && right && *left == *right;
}

std::strong_ordering compare_version_texts(std::string_view a, std::string_view b) {
    const auto left = parse_version_text(a);
    const auto right = parse_version_text(b);
    if (left && right) {
        return compare_parsed(*left, *right);
    }
    if (left || right) {
        return left.has_value() <=> right.has_value();
    }
    return compare_naturally(a, b);
}

void sort_version_texts(std::vector<std::string>& texts) {
    std::ranges::stable_sort(texts, [](const std::string& a, const std::string& b) {
        return compare_version_texts(a, b) == std::strong_ordering::less;
    });
}

std::optional<std::string> select_version_text(std::vector<std::string> candidates,
                                               const VersionRequest& request) {
    std::vector<std::string> trimmed;
    for (const std::string& candidate : candidates) {
        if (auto text = trim(candidate); !text.empty()) {
            trimmed.emplace_back(text);
        }
    }
    if (request.kind != VersionRequest::Kind::latest) {
        for (const std::string& candidate : trimmed) {
            if (version_texts_equal(candidate, request.version)) {
                return candidate;
            }
        }
        if (request.kind == VersionRequest::Kind::exact) {
            return std::nullopt;
        }
    }
    const std::string* greatest = nullptr;
    for (const std::string& candidate : trimmed) {
        if (greatest == nullptr ||
            compare_version_texts(candidate, *greatest) != std::strong_ordering::less) {
            greatest = &candidate;
        }
    }
    return greatest ? std::optional<std::string>(*greatest) : std::nullopt;
}

}  // namespace zarn::engine::sysroot
