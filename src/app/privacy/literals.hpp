#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/privacy/text_spans.hpp"

namespace zarn::app::privacy {

// How a text writes its literals: plain, JSON-escaped (a sketch inside a project file) or raw, with an
// encoding prefix; brace initialisers of characters and bytes; and where the literals of a text lie.

// One string literal: where its content lies and where the literal ends.
struct Literal {
    std::size_t content_begin = 0;
    std::size_t content_end = 0;
    std::size_t end = 0;
};

bool is_quote(char c);
std::size_t line_end(std::string_view text, std::size_t at);
std::size_t skip_blanks(std::string_view text, std::size_t at);

// The literal that starts at `at`, if one does: plain, JSON-escaped or raw, with an encoding prefix.
std::optional<Literal> literal_at(std::string_view text, std::size_t at);

// A brace initializer made of literals only (`{'S','E','C',0}`, `{ 0x2B, 0x7E }`): the span of
// everything between its braces, and whether it holds key material.
struct ArrayLiteral {
    Span contents;
    bool key_material = false;
    std::size_t end = 0;
};

std::optional<ArrayLiteral> array_literal(std::string_view text, std::size_t open);

// The literals of one expression starting at `at` (after blanks): one literal, or several joined by
// blanks as C joins them, each perhaps in a wrapper; their contents' spans, empty when none starts there.
Spans literal_expression(std::string_view text, std::size_t at, std::string_view mark = k_secret_mark);

// A JSON string of a text that holds code with literals of its own (`"WiFi.begin(\"n\", p);"`, a
// sketch inside a request's context), decoded, and where each of its bytes was written in the text;
// the last offset is where the string's content ends.
struct EscapedCode {
    std::string code;
    std::vector<std::size_t> written;
};

std::vector<EscapedCode> escaped_code(std::string_view text);

// Where the double-quoted literals of a text lie, to tell a name in code from a word inside a literal
// ("Enter the password:"). A JSON text's strings may hold code with literals of its own (a project file
// holds its sketch so); those are found when first asked for.
class LiteralMap {
public:
    explicit LiteralMap(std::string_view text);

    // Whether [begin, end) lies inside a literal other than one that is exactly that name (a key).
    bool inside_prose(std::size_t begin, std::size_t end);

private:
    std::vector<Literal> escaped_literals(const Literal& outer) const;

    std::string_view m_text;
    std::vector<Literal> m_outer;
    std::map<std::size_t, std::vector<Literal>> m_inner;
};

}  // namespace zarn::app::privacy
