#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/privacy/text_spans.hpp"

namespace zarn::app::privacy {

// The secrets the program itself holds, in every form a text can carry them, and the reading of a text
// with the escapes that spell a token's characters decoded.

// A text as it is judged: every escape that spells a character of a token or an assignment (`%65`,
// `\x65`, `\u0065` for "e", `%3D` for "=") read as that character, and where each character of the
// reading came from, so that what is found there is masked in the text as written. Escapes of
// characters that end a value or a literal (quotes, blanks, `&`) stay as they are written.
struct DecodedText {
    std::string text;
    // For each decoded escape: the reading's offset just past it and how many bytes the text as written
    // is longer up to there.
    std::vector<std::pair<std::size_t, std::size_t>> shifts;

    std::size_t written_at(std::size_t at) const {
        const auto after = std::ranges::upper_bound(shifts, at, {}, &std::pair<std::size_t, std::size_t>::first);
        return after == shifts.begin() ? at : at + std::prev(after)->second;
    }

    Span written(const Span& span) const { return {written_at(span.begin), written_at(span.end), span.mark}; }
};

DecodedText decoded(std::string_view text);

// Where each of `secrets` stands in the text as written and in its reading, in every form it can take:
// as it is, URL-encoded, JSON-escaped, base64-encoded at each alignment, hexadecimal.
Spans known_spans(std::string_view text, const DecodedText& reading, std::span<const std::string> secrets);

}  // namespace zarn::app::privacy
