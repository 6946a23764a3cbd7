#include "app/privacy/literals.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "base/regex/regex.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::privacy {

bool is_quote(char c) {
    return c == '"' || c == '\'' || c == '`';
}

std::size_t line_end(std::string_view text, std::size_t at) {
    return std::min(text.find_first_of("\r\n", at), text.size());
}

namespace {

// A literal written plainly: a backslash escapes the next character; an unterminated one ends its line.
Literal plain_literal(std::string_view text, std::size_t open) {
    const char quote = text[open];
    std::size_t at = open + 1;
    while (at < text.size() && text[at] != quote && text[at] != '\n' && text[at] != '\r') {
        at += text[at] == '\\' ? 2 : 1;
    }
    at = std::min(at, text.size());
    const bool closed = at < text.size() && text[at] == quote;
    return {open + 1, at, closed ? at + 1 : at};
}

// A literal inside a JSON string (a project file holds its sketch that way), opened by a backslash and
// a quote: it closes at the next quote whose backslashes stand for an unescaped quote of the sketch,
// and no later than the JSON string itself.
Literal escaped_literal(std::string_view text, std::size_t open) {
    const char quote = text[open + 1];
    std::size_t at = open + 2;
    while (at < text.size() && text[at] != '\n' && text[at] != '\r' && text[at] != '"') {
        if (text[at] != '\\') {
            ++at;
            continue;
        }
        std::size_t run = 0;
        while (at + run < text.size() && text[at + run] == '\\') {
            ++run;
        }
        if (at + run < text.size() && text[at + run] == quote && run % 2 == 1) {
            // The sketch's own backslashes are half of the others; an even count leaves the quote bare.
            if ((run - 1) / 2 % 2 == 0) {
                return {open + 2, at + run - 1, at + run + 1};
            }
            at += run + 1;
            continue;
        }
        at += run + (run % 2);
    }
    at = std::min(at, text.size());
    return {open + 2, at, at};
}

// A raw string R"delim(...)delim", also as a JSON string holds it; unterminated to the end of the text.
std::optional<Literal> raw_literal(std::string_view text, std::size_t at) {
    const bool escaped = text.substr(at + 1, 2) == "\\\"";
    const std::size_t delimiter_begin = at + (escaped ? 3 : 2);
    const std::size_t paren = text.find('(', delimiter_begin);
    if (paren == std::string_view::npos || paren - delimiter_begin > 16) {
        return std::nullopt;
    }
    const std::string_view delimiter = text.substr(delimiter_begin, paren - delimiter_begin);
    if (delimiter.find_first_of(" \t\r\n\\\")") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string closing = fmt::format("){}{}", delimiter, escaped ? "\\\"" : "\"");
    const std::size_t close = text.find(closing, paren + 1);
    if (close == std::string_view::npos) {
        return Literal{paren + 1, text.size(), text.size()};
    }
    return Literal{paren + 1, close, close + closing.size()};
}

}  // namespace

// The literal that starts at `at`, if one does: plain, JSON-escaped or raw, with an encoding prefix.
std::optional<Literal> literal_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return std::nullopt;
    }
    for (const std::string_view prefix : {"u8", "u", "U", "L"}) {
        if (text.substr(at).starts_with(prefix) && at + prefix.size() < text.size() &&
            (text[at + prefix.size()] == 'R' || text[at + prefix.size()] == '"')) {
            at += prefix.size();
            break;
        }
    }
    const char c = text[at];
    if (c == 'R' && (text.substr(at + 1, 1) == "\"" || text.substr(at + 1, 2) == "\\\"")) {
        return raw_literal(text, at);
    }
    if (is_quote(c)) {
        return plain_literal(text, at);
    }
    if (c == '\\' && at + 1 < text.size() && is_quote(text[at + 1])) {
        return escaped_literal(text, at);
    }
    return std::nullopt;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
        ++at;
    }
    return at;
}

namespace {

// Whether an element of a brace initializer is a literal: a character ('S', '\\x53') or an integer
// (83, 0x53, 0b1010011, with a suffix); hexadecimal and character elements are key material whatever
// the array is called.
enum class Element { none, number, key_material };

Element array_element(std::string_view element) {
    static const regex::Regex character = compile_fixed(R"re(^'(?:\\[^\r\n]{1,4}|[^'\\\r\n]{1,4})'$)re");
    static const regex::Regex hexadecimal = compile_fixed(R"re(^(?:0[xX][0-9A-Fa-f]+|0[bB][01]+)[uUlL]*$)re");
    static const regex::Regex decimal = compile_fixed(R"re(^[0-9]+[uUlL]*$)re");
    const auto matches = [&](const regex::Regex& pattern) {
        const auto found = pattern.search(element);
        return found && found->has_value();
    };
    if (matches(character) || matches(hexadecimal)) {
        return Element::key_material;
    }
    return matches(decimal) ? Element::number : Element::none;
}

}  // namespace

std::optional<ArrayLiteral> array_literal(std::string_view text, std::size_t open) {
    constexpr std::size_t k_longest_array = 4096;
    if (open >= text.size() || text[open] != '{') {
        return std::nullopt;
    }
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos || close - open > k_longest_array) {
        return std::nullopt;
    }
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    bool key_material = false;
    std::size_t elements = 0;
    std::size_t from = 0;
    for (std::size_t at = 0; at <= inside.size(); ++at) {
        if (at < inside.size() && inside[at] == '\'') {
            // A character literal may hold a comma (',') or an escaped quote ('\'').
            for (++at; at < inside.size() && inside[at] != '\''; ++at) {
                at += inside[at] == '\\' ? 1 : 0;
            }
            continue;
        }
        if (at < inside.size() && inside[at] != ',') {
            continue;
        }
        const std::string_view element = zarn::text::trim_white_space(inside.substr(from, at - from));
        from = at + 1;
        if (element.empty() && at == inside.size()) {
            break;  // a trailing comma, or no element at all
        }
        const Element kind = array_element(element);
        if (kind == Element::none) {
            return std::nullopt;
        }
        key_material = key_material || kind == Element::key_material;
        ++elements;
    }
    if (elements == 0) {
        return std::nullopt;
    }
    return ArrayLiteral{{open + 1, close}, key_material, close + 1};
}

namespace {

// The macros and constructors a sketch wraps a literal in.
constexpr std::array<std::string_view, 4> k_literal_wrappers = {"F(", "PSTR(", "String(", "std::string("};

}  // namespace

// The literals of one expression starting at `at` (after blanks): one literal, or several joined by
// blanks as C joins them, each perhaps in a wrapper; their contents' spans, empty when none starts there.
Spans literal_expression(std::string_view text, std::size_t at, std::string_view mark) {
    Spans contents;
    at = skip_blanks(text, at);
    if (const std::optional<ArrayLiteral> array = array_literal(text, at)) {
        return {{array->contents.begin, array->contents.end, mark}};
    }
    for (;;) {
        std::size_t start = at;
        std::size_t wrappers = 0;
        for (const std::string_view wrapper : k_literal_wrappers) {
            if (text.substr(start).starts_with(wrapper)) {
                start = skip_blanks(text, start + wrapper.size());
                wrappers = 1;
                break;
            }
        }
        const std::optional<Literal> literal = literal_at(text, start);
        if (!literal) {
            break;
        }
        contents.push_back({literal->content_begin, literal->content_end, mark});
        at = skip_blanks(text, literal->end);
        if (wrappers != 0 && at < text.size() && text[at] == ')') {
            at = skip_blanks(text, at + 1);
        }
    }
    return contents;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The code point of the `\uXXXX` escape at `at`, if it is one.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

// The content of the JSON string between `begin` and `end` decoded, each byte with where it was written.
EscapedCode decoded_string(std::string_view text, std::size_t begin, std::size_t end) {
    EscapedCode decoded;
    for (std::size_t at = begin; at < end;) {
        const std::size_t from = at;
        std::string bytes;
        if (text[at] != '\\' || at + 1 >= end) {
            bytes = text[at];
            ++at;
        } else if (const std::optional<unsigned> unit = unicode_escape(text, at)) {
            unsigned point = *unit;
            at += 6;
            if (point >= 0xD800 && point < 0xDC00) {
                if (const std::optional<unsigned> low = unicode_escape(text, at); low && *low >= 0xDC00 && *low < 0xE000) {
                    point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
                    at += 6;
                }
            }
            zarn::text::append_utf8(bytes, static_cast<char32_t>(point));
        } else {
            const char escaped = text[at + 1];
            const std::string_view controls = "b\bf\fn\nr\rt\t";
            const std::size_t control = controls.find(escaped);
            bytes = control != std::string_view::npos && control % 2 == 0 ? controls[control + 1] : escaped;
            at += 2;
        }
        for (const char byte : bytes) {
            decoded.code += byte;
            decoded.written.push_back(from);
        }
    }
    decoded.written.push_back(end);
    return decoded;
}

}  // namespace

std::vector<EscapedCode> escaped_code(std::string_view text) {
    std::vector<EscapedCode> found;
    for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at)) {
        std::size_t end = at + 1;
        bool holds_literals = false;
        while (end < text.size() && text[end] != '"' && text[end] != '\n' && text[end] != '\r') {
            holds_literals = holds_literals || text.substr(end, 2) == "\\\"";
            end += text[end] == '\\' ? 2 : 1;
        }
        if (end >= text.size() || text[end] != '"') {
            at = end;
            continue;
        }
        if (holds_literals) {
            found.push_back(decoded_string(text, at + 1, end));
        }
        at = end + 1;
    }
    return found;
}

namespace {

bool is_exactly(const Literal& literal, std::size_t begin, std::size_t end) {
    return literal.content_begin == begin && literal.content_end == end;
}

std::optional<const Literal*> containing(const std::vector<Literal>& literals, std::size_t at) {
    auto after = std::ranges::upper_bound(literals, at, {}, &Literal::content_begin);
    if (after == literals.begin()) {
        return std::nullopt;
    }
    const Literal& candidate = *std::prev(after);
    return at < candidate.content_end ? std::optional<const Literal*>(&candidate) : std::nullopt;
}

}  // namespace

LiteralMap::LiteralMap(std::string_view text) : m_text(text) {
    for (std::size_t at = 0; at < text.size();) {
        const bool opens = text[at] == '"' || (text[at] == 'R' && text.substr(at + 1, 1) == "\"");
        const std::optional<Literal> literal = opens ? literal_at(text, at) : std::nullopt;
        if (literal && literal->end > at) {
            m_outer.push_back(*literal);
            at = literal->end;
        } else {
            ++at;
        }
    }
}

// Whether [begin, end) lies inside a literal other than one that is exactly that name (a key).
bool LiteralMap::inside_prose(std::size_t begin, std::size_t end) {
    const auto outer = containing(m_outer, begin);
    if (!outer || is_exactly(**outer, begin, end)) {
        return false;
    }
    const std::size_t index = static_cast<std::size_t>(*outer - m_outer.data());
    auto [found, made] = m_inner.try_emplace(index);
    if (made) {
        found->second = escaped_literals(**outer);
    }
    if (found->second.empty()) {
        return true;
    }
    const auto inner = containing(found->second, begin);
    return inner && !is_exactly(**inner, begin, end);
}

std::vector<Literal> LiteralMap::escaped_literals(const Literal& outer) const {
    std::vector<Literal> found;
    for (std::size_t at = outer.content_begin; at + 1 < outer.content_end;) {
        const std::optional<Literal> literal =
            m_text[at] == '\\' && is_quote(m_text[at + 1]) ? literal_at(m_text, at) : std::nullopt;
        if (literal && literal->end > at) {
            found.push_back(*literal);
            at = literal->end;
        } else {
            at += m_text[at] == '\\' ? 2 : 1;
        }
    }
    return found;
}

}  // namespace zarn::app::privacy
