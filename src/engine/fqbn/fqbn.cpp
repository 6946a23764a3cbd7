/*
 * Reads and rewrites board texts at several levels of strictness. `parse_fqbn` and
 * `parse_fqbn_lenient` give the fields, while `normalize_fqbn` and `canonicalize_fqbn` give one
 * text with ordered options. `base_fqbn`, `split_fqbn_board_options` and
 * `validate_compile_target_fqbn` build on `normalize_fqbn`, so a change to its rules reaches them
 * all. `canonicalize_fqbn` stands apart: it cannot refuse a text, and the cache folder names are
 * derived from it.
 */
#include "engine/fqbn/fqbn.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::fqbn {

namespace {

// The three limits belong to `validate_compile_target_fqbn` and are inclusive: 2048 bytes, 128
// options or a 256-byte token still pass. The first is measured on the canonical text, not on the
// text as written.
constexpr std::size_t k_max_compile_target_bytes = 2048;
constexpr std::size_t k_max_compile_target_options = 128;
constexpr std::size_t k_max_safe_token_bytes = 256;

// Changes only A to Z, whatever the locale; the bytes of non-ASCII characters stay as they are.
std::string ascii_lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

// Refuses only what would break the splitting or the spacing, so non-ASCII letters and other
// punctuation pass.
bool is_normal_token(std::string_view token) {
    return !token.empty() && token.find_first_of(",:=") == std::string_view::npos &&
           !text::contains_white_space(token);
}

bool is_safe_token(std::string_view token) {
    return !token.empty() && token.size() <= k_max_safe_token_bytes && std::ranges::all_of(token, [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '.' || c == '_' || c == '-';
    });
}

}  // namespace

// "." and ".." are refused by name, because their characters alone would be allowed.
bool is_command_line_token(std::string_view token) {
    return !token.empty() && token != "." && token != ".." && std::ranges::all_of(token, [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '_' || c == '.' || c == '-';
    });
}

std::string Fqbn::base() const {
    return fmt::format("{}:{}:{}", package, architecture, board_id);
}

std::string Fqbn::text() const {
    std::string text = base();
    // The first option follows a ":", each later one a ",".
    char separator = ':';
    for (const auto& [key, value] : options) {
        text += fmt::format("{}{}={}", separator, key, value);
        separator = ',';
    }
    return text;
}

// Nothing is trimmed, so white space anywhere refuses the text. A ":" inside the options makes a
// fifth field and is refused by the count.
Result<Fqbn> parse_fqbn(std::string_view written) {
    const std::vector<std::string_view> fields = text::split_all(written, ':');
    if (fields.size() < 3 || fields.size() > 4) {
        return fail("not an FQBN: {}", written);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!is_command_line_token(fields[i])) {
            return fail("fqbn's field {} contains an invalid character", fields[i]);
        }
    }
    Fqbn fqbn{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), {}};
    if (fields.size() == 4) {
        for (const std::string_view pair : text::split_all(fields[3], ',')) {
            const std::size_t equals = pair.find('=');
            // The test for a missing "=" has to come first, since the offsets after it are
            // meaningless without one. A second "=" lands in the value, where the token check
            // refuses it.
            if (equals == std::string_view::npos || !is_command_line_token(pair.substr(0, equals)) ||
                !is_command_line_token(pair.substr(equals + 1))) {
                return fail("invalid config option: {}", pair);
            }
            // A repeated key is no error; the later value replaces the earlier one.
            fqbn.options.insert_or_assign(std::string(pair.substr(0, equals)),
                                          std::string(pair.substr(equals + 1)));
        }
    }
    return fqbn;
}

// Asks only for three pieces. They are taken without trimming or checking, and even an empty one
// is accepted.
Result<Fqbn> parse_fqbn_lenient(std::string_view fqbn) {
    const auto pieces = text::split_at_most(fqbn, ':', 4);
    if (pieces.size() == 1) {
        return fail("FQBN missing architecture");
    }
    if (pieces.size() == 2) {
        return fail("FQBN missing board ID");
    }
    Fqbn parts{std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[2]), {}};
    if (pieces.size() == 4) {
        for (std::string_view item : text::split_all(pieces[3], ',')) {
            const std::size_t equals = item.find('=');
            // An item without "=" is skipped and the rest still read. Otherwise the first "="
            // divides it, so "k=a=b" gives the value "a=b".
            if (equals == std::string_view::npos) {
                continue;
            }
            parts.options[std::string(text::trim_white_space(item.substr(0, equals)))] =
                std::string(text::trim_white_space(item.substr(equals + 1)));
        }
    }
    return parts;
}

// Allows white space around the text and each of its parts, but refuses anything incomplete or
// ambiguous. "PSRAM=enabled,FlashSize=4M,cpu=240" comes out as
// "cpu=240,FlashSize=4M,PSRAM=enabled".
std::optional<std::string> normalize_fqbn(std::string_view board) {
    const auto pieces = text::split_all(text::trim_white_space(board), ':');
    if (pieces.size() != 3 && pieces.size() != 4) {
        return std::nullopt;
    }
    std::string canonical;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view token = text::trim_white_space(pieces[i]);
        if (!is_normal_token(token)) {
            return std::nullopt;
        }
        canonical += i == 0 ? "" : ":";
        canonical += token;
    }
    if (pieces.size() == 3) {
        return canonical;
    }

    const std::string_view section = text::trim_white_space(pieces[3]);
    // A trailing ":" with nothing after it is refused, not dropped.
    if (section.empty()) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> options;  // lower-cased key, "key=value"
    std::set<std::string> seen;
    for (std::string_view piece : text::split_all(section, ',')) {
        const auto halves = text::split_all(piece, '=');
        if (halves.size() != 2) {
            return std::nullopt;
        }
        const std::string_view key = text::trim_white_space(halves[0]);
        const std::string_view value = text::trim_white_space(halves[1]);
        if (!is_normal_token(key) || !is_normal_token(value)) {
            return std::nullopt;
        }
        std::string lowered = ascii_lower(key);
        // Keys that differ only in ASCII case count as the same one, and a repeat refuses the text
        // even when the values agree.
        if (!seen.insert(lowered).second) {
            return std::nullopt;
        }
        options.emplace_back(std::move(lowered), fmt::format("{}={}", key, value));
    }
    // The lower-cased keys are unique by now, so they alone decide the order; the written spelling
    // is what gets appended.
    std::ranges::sort(options);
    for (std::size_t i = 0; i < options.size(); ++i) {
        canonical += i == 0 ? ":" : ",";
        canonical += options[i].second;
    }
    return canonical;
}

// Goes through the full normalisation, so a bad option means no base, even when the first three
// tokens are fine.
std::optional<std::string> base_fqbn(std::string_view board) {
    auto canonical = normalize_fqbn(board);
    if (!canonical) {
        return std::nullopt;
    }
    const auto pieces = text::split_at_most(*canonical, ':', 4);
    return fmt::format("{}:{}:{}", pieces[0], pieces[1], pieces[2]);
}

// Checks nothing but the first ":", so "arduino:avr" gives "avr" and "arduino:" gives an empty
// token. The result points into `board` and must not outlive it.
std::optional<std::string_view> architecture_token(std::string_view board) {
    const std::size_t first = board.find(':');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = board.substr(first + 1);
    return rest.substr(0, rest.find(':'));
}

BoardTextParts split_fqbn_board_options(std::string_view board) {
    const std::string_view trimmed = text::trim_white_space(board);
    // A complete board gets its base normalised but its option section as written: "a:b:c:y=1,x=2"
    // gives "a:b:c" and "y=1,x=2", unsorted.
    if (auto base = base_fqbn(trimmed)) {
        const auto pieces = text::split_at_most(trimmed, ':', 4);
        if (pieces.size() == 4) {
            return {std::move(*base), std::string(pieces[3]), true};
        }
        return {std::move(*base), std::nullopt, true};
    }
    // Every text that does not normalise is cut at its first ":", so "uno:cpu=x" gives "uno" and
    // "cpu=x".
    const std::size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) {
        return {std::string(trimmed), std::nullopt};
    }
    return {std::string(trimmed.substr(0, colon)), std::string(trimmed.substr(colon + 1))};
}

Result<std::string> validate_compile_target_fqbn(std::string_view board) {
    auto canonical = normalize_fqbn(board);
    if (!canonical) {
        return fail("Compile target must be a complete package:architecture:board FQBN");
    }
    if (canonical->size() > k_max_compile_target_bytes) {
        return fail("Compile target FQBN exceeds the {}-byte preproof limit", k_max_compile_target_bytes);
    }
    const auto pieces = text::split_at_most(*canonical, ':', 4);
    // Normalisation has ensured three tokens, but its token rule is wider; this one narrows them
    // to ASCII letters, digits, ".", "_" and "-".
    if (!std::ranges::all_of(pieces.begin(), pieces.begin() + 3, is_safe_token)) {
        return fail("Compile target FQBN contains an unsafe package, architecture, or board token");
    }
    if (pieces.size() == 4) {
        std::size_t count = 0;
        for (std::string_view option : text::split_all(pieces[3], ',')) {
            // Counted before the comparison, so the 129th option is the first refused.
            if (++count > k_max_compile_target_options) {
                return fail("Compile target FQBN exceeds the {}-option preproof limit",
                            k_max_compile_target_options);
            }
            const auto halves = text::split_at_most(option, '=', 2);
            if (halves.size() != 2 || !is_safe_token(halves[0]) || !is_safe_token(halves[1])) {
                return fail("Compile target FQBN has an invalid option: {}", option);
            }
        }
    }
    // The explicit move is needed: `*canonical` is not a plain local variable, so returning it
    // would copy the string.
    return std::move(*canonical);
}

// Falls back to the trimmed text where `normalize_fqbn` refuses. Keys are compared with their
// case, so "B" sorts before "a", and "x" and "X" are two options.
std::string canonicalize_fqbn(std::string_view fqbn) {
    const std::string_view trimmed = text::trim_white_space(fqbn);
    const auto pieces = text::split_at_most(trimmed, ':', 4);
    if (pieces.size() < 3 || pieces[0].empty() || pieces[1].empty() || pieces[2].empty()) {
        return std::string(trimmed);
    }
    std::string normalized = fmt::format("{}:{}:{}", pieces[0], pieces[1], pieces[2]);
    // A blank option section is dropped, so "a:b:c:" and "a:b:c" give the same text.
    if (pieces.size() < 4 || text::trim_white_space(pieces[3]).empty()) {
        return normalized;
    }
    // The map orders the options by key and lets the last of equal keys win: "x=1,x=2" leaves
    // "x=2". Its views point into the caller's text.
    std::map<std::string_view, std::string_view> options;
    for (std::string_view piece : text::split_all(pieces[3], ',')) {
        const auto halves = text::split_at_most(piece, '=', 2);
        const std::string_view key =
            halves.size() == 2 ? text::trim_white_space(halves[0]) : std::string_view{};
        const std::string_view value =
            halves.size() == 2 ? text::trim_white_space(halves[1]) : std::string_view{};
        // One incomplete item returns the whole trimmed text, so no option is silently lost.
        if (key.empty() || value.empty()) {
            return std::string(trimmed);
        }
        options[key] = value;
    }
    const char* separator = ":";
    for (const auto& [key, value] : options) {
        normalized += fmt::format("{}{}={}", separator, key, value);
        separator = ",";
    }
    return normalized;
}

}  // namespace zarn::engine::fqbn
