#include "app/privacy/secret_positions.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/regex/regex.hpp"
#include "base/text/base64.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::privacy {

namespace {

// A stretch of the text to be masked, with the mark that stands for it.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view mark = k_secret_mark;
};

using Spans = std::vector<Span>;

regex::Regex compile_fixed(std::string_view pattern) {
    auto compiled = regex::Regex::compile(pattern);
    if (!compiled) {
        // The fixed patterns are part of the program; one that fails to compile is a build fault.
        std::abort();
    }
    return std::move(*compiled);
}

// ---------------------------------------------------------------------------------------------
// Names

// Words that name a secret, in English, German and the other languages users write in, and the pinyin
// of the Chinese ones. A plural ("tokens", "keys") names a secret's list, counted only before a literal.
constexpr std::array<std::string_view, 25> k_secret_words = {
    "pass",     "passwd",   "password", "passphrase", "passwort",   "kennwort", "pwd",
    "pw",       "psk",      "secret",   "token",      "key",        "apikey",   "auth",
    "credential", "credentials", "authorization", "authenticate", "mima",   "miyao",
    "kouling",  "lingpai",  "contrasena", "senha",    "motdepasse"};
// Names that come before a value which is not the secret itself: a header's scheme ("Authorization:
// Bearer ..."), a list or a check.
constexpr std::array<std::string_view, 3> k_not_bare_secret_words = {"credentials", "authorization", "authenticate"};
constexpr std::array<std::string_view, 4> k_plural_secret_words = {"passwords", "secrets", "tokens", "keys"};
// Chinese names of a secret, found anywhere in a name.
constexpr std::array<std::string_view, 7> k_secret_words_zh = {"密码", "口令", "密钥", "秘钥", "令牌", "凭证", "contraseña"};

std::vector<std::string> name_parts(std::string_view name) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : '\0';
        const bool letter = c < 0x80 && std::isalpha(c) != 0;
        const bool camel_step = letter && std::isupper(c) != 0 && i > 0 &&
                                std::islower(static_cast<unsigned char>(name[i - 1])) != 0;
        if ((!letter || camel_step) && !part.empty()) {
            parts.push_back(std::move(part));
            part.clear();
        }
        if (letter) {
            part += static_cast<char>(std::tolower(c));
        }
    }
    return parts;
}

bool is_secret_word(std::string_view part) {
    return std::ranges::find(k_secret_words, part) != k_secret_words.end();
}

bool holds_chinese_secret_word(std::string_view name) {
    return std::ranges::any_of(k_secret_words_zh,
                               [&](std::string_view word) { return name.find(word) != std::string_view::npos; });
}

// Whether a name's last word is one `names` takes for a secret's, or the name holds a Chinese one; a
// lone "key" names any lookup.
template <class Names>
bool ends_in_secret_word(std::string_view name, Names names) {
    const std::vector<std::string> parts = name_parts(name);
    if (parts.empty()) {
        return holds_chinese_secret_word(name);
    }
    const std::string& last = parts.back();
    if (last == "key") {
        return parts.size() > 1;
    }
    return names(last) || holds_chinese_secret_word(name);
}

// Whether a bare value after the name is a secret: the name ends in a secret's word ("wifi_password",
// "OPENAI_API_KEY").
bool names_a_bare_secret(std::string_view name) {
    return ends_in_secret_word(name, [](const std::string& last) {
        return is_secret_word(last) &&
               std::ranges::find(k_not_bare_secret_words, last) == k_not_bare_secret_words.end();
    });
}

// ---------------------------------------------------------------------------------------------
// Literals

// One string literal: where its content lies and where the literal ends.
struct Literal {
    std::size_t content_begin = 0;
    std::size_t content_end = 0;
    std::size_t end = 0;
};

bool is_quote(char c) {
    return c == '"' || c == '\'' || c == '`';
}

std::size_t line_end(std::string_view text, std::size_t at) {
    return std::min(text.find_first_of("\r\n", at), text.size());
}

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

// A brace initializer made of literals only (`{'S','E','C',0}`, `{ 0x2B, 0x7E }`): the span of
// everything between its braces, and whether it holds key material.
struct ArrayLiteral {
    Span contents;
    bool key_material = false;
    std::size_t end = 0;
};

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

// The macros and constructors a sketch wraps a literal in.
constexpr std::array<std::string_view, 4> k_literal_wrappers = {"F(", "PSTR(", "String(", "std::string("};

// The literals of one expression starting at `at` (after blanks): one literal, or several joined by
// blanks as C joins them, each perhaps in a wrapper; their contents' spans, empty when none starts there.
Spans literal_expression(std::string_view text, std::size_t at, std::string_view mark = k_secret_mark) {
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

// Where the double-quoted literals of a text lie, to tell a name in code from a word inside a literal
// ("Enter the password:"). A JSON text's strings may hold code with literals of its own (a project file
// holds its sketch so); those are found when first asked for.
class LiteralMap {
public:
    explicit LiteralMap(std::string_view text) : m_text(text) {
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
    bool inside_prose(std::size_t begin, std::size_t end) {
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

private:
    static bool is_exactly(const Literal& literal, std::size_t begin, std::size_t end) {
        return literal.content_begin == begin && literal.content_end == end;
    }

    static std::optional<const Literal*> containing(const std::vector<Literal>& literals, std::size_t at) {
        auto after = std::ranges::upper_bound(literals, at, {}, &Literal::content_begin);
        if (after == literals.begin()) {
            return std::nullopt;
        }
        const Literal& candidate = *std::prev(after);
        return at < candidate.content_end ? std::optional<const Literal*>(&candidate) : std::nullopt;
    }

    std::vector<Literal> escaped_literals(const Literal& outer) const {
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

    std::string_view m_text;
    std::vector<Literal> m_outer;
    std::map<std::size_t, std::vector<Literal>> m_inner;
};

// ---------------------------------------------------------------------------------------------
// Rules

// The name or key a place is reached through, and where its written form ends.
struct PlacePart {
    std::string name;  // a name, or the content of a literal key; empty for any other index
    bool key = false;
    std::size_t end = 0;
};

bool is_name_character(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) != 0 || c == '_' || byte >= 0x80;
}

bool starts_name(char c) {
    return is_name_character(c) && std::isdigit(static_cast<unsigned char>(c)) == 0;
}

std::size_t name_end(std::string_view text, std::size_t at) {
    while (at < text.size() && is_name_character(text[at])) {
        ++at;
    }
    return at;
}

// The parts of the place written at `at`: a name with its members and keys (`cred.pass`, `cfg->key`,
// `Config::token`, `creds["password"]`, `list[i]`).
std::vector<PlacePart> place_parts(std::string_view text, std::size_t at) {
    std::vector<PlacePart> parts;
    if (at >= text.size() || !starts_name(text[at])) {
        return parts;
    }
    parts.push_back({std::string(text.substr(at, name_end(text, at) - at)), false, name_end(text, at)});
    for (;;) {
        const std::size_t next = skip_blanks(text, parts.back().end);
        const std::string_view rest = text.substr(next);
        const std::size_t step = rest.starts_with("->") || rest.starts_with("::") ? 2 : rest.starts_with('.') ? 1 : 0;
        if (step != 0) {
            const std::size_t member = skip_blanks(text, next + step);
            if (member >= text.size() || !starts_name(text[member])) {
                break;
            }
            parts.push_back({std::string(text.substr(member, name_end(text, member) - member)), false,
                             name_end(text, member)});
            continue;
        }
        const std::size_t close = rest.starts_with('[') ? text.find_first_of("]\r\n", next) : std::string_view::npos;
        if (close == std::string_view::npos || text[close] != ']' || close - next > 80) {
            break;
        }
        const std::size_t inside = skip_blanks(text, next + 1);
        const std::optional<Literal> literal = literal_at(text, inside);
        const bool keyed = literal && skip_blanks(text, literal->end) == close;
        parts.push_back({keyed ? std::string(text.substr(literal->content_begin,
                                                         literal->content_end - literal->content_begin))
                               : std::string(),
                         keyed, close + 1});
    }
    return parts;
}

// The one name of a place: its members joined by dots, its literal keys in brackets; any other index
// stands for every element.
std::string place_key(std::span<const PlacePart> parts) {
    std::string key;
    for (const PlacePart& part : parts) {
        if (part.key) {
            key += "[" + part.name + "]";
        } else if (!part.name.empty()) {
            key += (key.empty() ? "" : ".") + part.name;
        }
    }
    return key;
}

// Where the expression that starts at `at` ends: at a `;`, or at a comma, a closing bracket or a line's
// end outside the brackets it opens.
std::size_t expression_end(std::string_view text, std::size_t at) {
    constexpr std::size_t k_longest_expression = 4096;
    int depth = 0;
    for (const std::size_t limit = std::min(text.size(), at + k_longest_expression); at < limit;) {
        if (const std::optional<Literal> literal = literal_at(text, at); literal && literal->end > at) {
            at = literal->end;
            continue;
        }
        const char c = text[at];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) {
                return at;
            }
            --depth;
        } else if (c == ';' || (depth == 0 && (c == ',' || c == '\n' || c == '\r'))) {
            return at;
        }
        ++at;
    }
    return std::min(at, text.size());
}

// Every call written in a text (`WiFi.begin(`, `strcpy(`): its receiver, if any, and its function.
Result<std::vector<regex::Match>> calls_in(std::string_view text) {
    static const regex::Regex pattern = compile_fixed(
        R"re((?<![\p{L}\p{N}_])((?:[\p{L}_][\p{L}\p{N}_]*(?:\[[^\]\r\n]{0,40}\])?\s*(?:\.|->|::)\s*)*)([\p{L}_][\p{L}\p{N}_]*)\s*\()re");
    return pattern.find_all(text);
}

struct Finder {
    std::string_view text;
    LiteralMap literals;
    std::vector<regex::Match> calls;
    Spans spans;
    // Where a literal flows: the expressions each place is given (`that = "..."`, `word += ...`,
    // `strcpy(buf, ...)`, an initialiser's element, `#define AP "..."`), by where they start. What a
    // credential position or a secret's name is given is a secret, however far it came.
    std::map<std::string, std::vector<std::size_t>, std::less<>> given;

    void add(Spans found) {
        spans.insert(spans.end(), found.begin(), found.end());
    }

    void give(std::string place, std::size_t expression) {
        if (!place.empty()) {
            given[std::move(place)].push_back(expression);
        }
    }

    // The literals an expression is made of, as far as a value carries them: its own (also inside a call
    // such as a decode), and what every place it reads was given (`word`, `net.c_str()`, `creds["k"]`).
    Spans value_of(std::size_t begin, std::size_t end) const {
        std::set<std::string, std::less<>> seen;
        return value_of(begin, end, seen);
    }

    Spans value_of_place(std::string_view key) const {
        std::set<std::string, std::less<>> seen;
        return value_of_place(key, seen);
    }

private:
    using Seen = std::set<std::string, std::less<>>;

    Spans value_of(std::size_t at, std::size_t end, Seen& seen) const {
        Spans value;
        while (at < end) {
            if (const std::optional<ArrayLiteral> array = array_literal(text, at); array && array->end <= end) {
                value.push_back(array->contents);
                at = array->end;
                continue;
            }
            if (const std::optional<Literal> literal = literal_at(text, at); literal && literal->end > at) {
                value.push_back({literal->content_begin, literal->content_end});
                at = literal->end;
                continue;
            }
            if (!starts_name(text[at]) || (at > 0 && is_name_character(text[at - 1]))) {
                at = is_name_character(text[at]) ? name_end(text, at) : at + 1;
                continue;
            }
            std::vector<PlacePart> parts = place_parts(text, at);
            // A member of what a call returns (`decode(...).c_str()`) is read with the call's arguments.
            const std::size_t before = text.find_last_not_of(" \t\r\n", at == 0 ? 0 : at - 1);
            const bool member = at > 0 && before != std::string_view::npos &&
                                (text[before] == '.' || text.substr(0, before + 1).ends_with("->") ||
                                 text.substr(0, before + 1).ends_with("::"));
            at = parts.back().end;
            if (skip_blanks(text, at) < text.size() && text[skip_blanks(text, at)] == '(') {
                // A call: a function's result is made of its arguments, read on; a method's also of the
                // place it is called on (`word.c_str()`, `base64::decode(...)`).
                parts.pop_back();
            }
            if (!member && !parts.empty()) {
                const Spans held = value_of_place(place_key(parts), seen);
                value.insert(value.end(), held.begin(), held.end());
            }
        }
        return value;
    }

    // What a place was given; a member or key given nothing of its own is read as the whole it is part of.
    Spans value_of_place(std::string_view key, Seen& seen) const {
        for (std::string_view place = key; !place.empty();) {
            if (const auto found = given.find(place); found != given.end()) {
                if (!seen.emplace(place).second) {
                    return {};
                }
                Spans value;
                for (const std::size_t expression : found->second) {
                    const Spans part = value_of(expression, expression_end(text, expression), seen);
                    value.insert(value.end(), part.begin(), part.end());
                }
                return value;
            }
            const std::size_t last = place.find_last_of(".[");
            place = last == std::string_view::npos ? std::string_view() : place.substr(0, last);
        }
        return {};
    }
};

// Whether a name ends in a secret's word inside one of its parts (`APPKEY`, `NWKSKEY`): an array of
// key material under such a name is a key.
bool names_key_material(std::string_view name) {
    return std::ranges::any_of(name_parts(name), [](const std::string& part) {
        return std::ranges::any_of(k_secret_words, [&](std::string_view word) {
            return word.size() >= 3 && part.size() > word.size() && part.ends_with(word);
        });
    });
}

// A value given to a secret's name: `char pass[] = "..."`, `doc["token"] = "..."`, `{"password":"..."}`,
// `psk="..."`, `wifi_password = hunter2`, `?password=...&`, `密码：...`. A comparison (`==`, `!=`) or a
// scope (`::`) is no assignment; a bare value that continues as code (`pass = buf;`, `f(pwd=x)`) is a
// variable, not a secret.
Result<void> find_named_values(Finder& finder) {
    static const regex::Regex pattern = compile_fixed(
        R"re((?<![\p{L}\p{N}_])([\p{L}_][\p{L}\p{N}_.\-]*)(?:\\?["'])?(\[[^\]\r\n]{0,80}\])?(?:\\?["'])?(?:[ \t]+[A-Z][A-Z0-9_]{2,})?[ \t]*(?:=>|:=|[:=：＝](?![=:]))[ \t]*)re");
    static const regex::Regex bare_value = compile_fixed(R"re(^[^\s"'`\\&<>]+)re");
    // A variable, a member, a call or a number standing in code: `buf;`, `x)`, `getToken();`, `null}`,
    // `3;` (`int pass = 3;` counts passes).
    static const regex::Regex code_value = compile_fixed(
        R"re(^[A-Za-z_]\w*(?:(?:\.|->|::)[A-Za-z_]\w*)*(?:\(.*|[;,)\]}]+)$|\(|^-?[0-9][0-9A-Fa-fxX.]*[uUlLfF]*[;,)\]}]+$)re");
    const std::string_view text = finder.text;
    const auto matches = ZARN_TRY(pattern.find_all(text));
    for (const regex::Match& match : matches) {
        const std::string_view name = match.group(1).value_or("");
        const std::string_view index = match.group(2).value_or("");
        // A name inside a sentence of a literal is followed by that literal's closing quote, no value.
        const auto& named = match.span(1);
        const bool in_prose = finder.literals.inside_prose(named->begin, named->end);
        Spans literals = in_prose ? Spans() : literal_expression(text, match.end());
        if (!names_a_secret(name) && !names_a_secret(index)) {
            const std::optional<ArrayLiteral> array =
                in_prose ? std::nullopt : array_literal(text, skip_blanks(text, match.end()));
            if (array && array->key_material && names_key_material(name)) {
                finder.spans.push_back(array->contents);
            }
            continue;
        }
        if (!literals.empty()) {
            finder.add(std::move(literals));
            continue;
        }
        if (!names_a_bare_secret(name) && !names_a_bare_secret(index)) {
            continue;
        }
        const std::size_t end = line_end(text, match.end());
        const auto value = ZARN_TRY(bare_value.search(text.substr(match.end(), end - match.end())));
        if (!value || value->text().starts_with("<已隐去") ||
            ZARN_TRY(code_value.search(value->text())).has_value()) {
            continue;
        }
        const std::size_t value_end = match.end() + value->end();
        finder.spans.push_back({match.end(), value_end});
    }
    return {};
}

// One argument of a call: its text and the contents of the literals it is made of, if it is only that.
struct Argument {
    std::string_view text;
    Spans literals;
    bool only_literals = false;
};

// The words that may stand around literals in an argument that is a literal: casts and wrappers.
bool only_literal_dress(std::string_view rest) {
    static constexpr std::array<std::string_view, 10> k_words = {"F", "PSTR", "String", "std", "string", "const",
                                                                 "char", "uint8_t", "unsigned", "u8"};
    std::string word;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        const char c = i < rest.size() ? rest[i] : ' ';
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') {
            word += c;
            continue;
        }
        if (!word.empty() && std::ranges::find(k_words, word) == k_words.end()) {
            return false;
        }
        word.clear();
        if (std::string_view(" \t\r\n()*&:").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// The arguments of the call whose parenthesis opens before `at`; none when the call does not close
// within a statement of reasonable length.
std::optional<std::vector<Argument>> call_arguments(std::string_view text, std::size_t at) {
    constexpr std::size_t k_longest_call = 4096;
    std::vector<Argument> arguments;
    std::size_t argument_begin = at;
    Spans literals;
    std::string rest;
    int depth = 0;
    const auto close_argument = [&](std::size_t end) {
        Argument argument{text.substr(argument_begin, end - argument_begin), std::move(literals), false};
        argument.only_literals = !argument.literals.empty() && only_literal_dress(rest);
        arguments.push_back(std::move(argument));
        literals.clear();
        rest.clear();
    };
    for (const std::size_t limit = std::min(text.size(), at + k_longest_call); at < limit;) {
        if (const std::optional<Literal> literal = literal_at(text, at); literal && literal->end > at) {
            literals.push_back({literal->content_begin, literal->content_end});
            at = literal->end;
            continue;
        }
        const char c = text[at];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) {
                if (c != ')') {
                    return std::nullopt;
                }
                close_argument(at);
                return arguments;
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            close_argument(at);
            argument_begin = at + 1;
            ++at;
            continue;
        } else if (c == ';') {
            return std::nullopt;
        }
        rest += c;
        ++at;
    }
    return std::nullopt;
}

// The members of each struct the text defines, in order (`struct Net { const char* ssid; char pass[64]; };`,
// also behind a `typedef`), for its positional initialisers.
std::map<std::string, std::vector<std::string>, std::less<>> struct_members(std::string_view text) {
    static const regex::Regex pattern =
        compile_fixed(R"re(\bstruct\s+([\p{L}_][\p{L}\p{N}_]*)?\s*\{([^{}]{0,4000})\}\s*([\p{L}_][\p{L}\p{N}_]*)?)re");
    static const regex::Regex member = compile_fixed(R"re(([\p{L}_][\p{L}\p{N}_]*)\s*(?:\[[^\]]*\]\s*)*(?:=.*)?$)re");
    std::map<std::string, std::vector<std::string>, std::less<>> found;
    const auto matches = pattern.find_all(text);
    if (!matches) {
        return found;
    }
    for (const regex::Match& match : *matches) {
        std::vector<std::string> members;
        for (const std::string_view declaration : zarn::text::split_all(match.group(2).value_or(""), ';')) {
            const std::string_view trimmed = zarn::text::trim_white_space(declaration);
            const auto name = member.search(trimmed);
            if (!trimmed.empty() && trimmed.find('(') == std::string_view::npos && name && *name) {
                members.emplace_back((*name)->group(1).value_or(""));
            }
        }
        for (const std::size_t group : {1u, 3u}) {
            if (const std::string_view name = match.group(group).value_or(""); !name.empty()) {
                found[std::string(name)] = members;
            }
        }
    }
    return found;
}

// Where each element of the brace list opened at `open` starts, up to its closing brace.
std::vector<std::size_t> brace_elements(std::string_view text, std::size_t open) {
    std::vector<std::size_t> elements;
    for (std::size_t at = skip_blanks(text, open + 1); at < text.size() && text[at] != '}';) {
        elements.push_back(at);
        at = expression_end(text, at);
        if (at >= text.size() || text[at] != ',') {
            break;
        }
        at = skip_blanks(text, at + 1);
    }
    return elements;
}

// The elements of an initialiser given to their places: a designated one (`.pass = ...`) to its member,
// a positional one to the struct's member at its position, a pair with a literal key
// (`{"password", ...}`) to that key, a list of such (an array of structs, a map) element by element.
void give_elements(Finder& finder, const std::string& place, std::size_t open, const std::vector<std::string>* members) {
    const std::string_view text = finder.text;
    const std::vector<std::size_t> elements = brace_elements(text, open);
    for (std::size_t index = 0; index < elements.size(); ++index) {
        const std::size_t at = elements[index];
        if (text[at] == '{') {
            const std::vector<std::size_t> pair = brace_elements(text, at);
            const std::optional<Literal> key = pair.size() == 2 ? literal_at(text, pair[0]) : std::nullopt;
            if (!members && key && skip_blanks(text, key->end) == expression_end(text, pair[0])) {
                finder.give(place + "[" + std::string(text.substr(key->content_begin, key->content_end - key->content_begin)) + "]",
                            pair[1]);
            } else {
                give_elements(finder, place, at, members);
            }
            continue;
        }
        if (text[at] == '.') {
            const std::vector<PlacePart> parts = place_parts(text, at + 1);
            const std::size_t equals = parts.empty() ? text.size() : skip_blanks(text, parts.back().end);
            if (equals < text.size() && text[equals] == '=') {
                finder.give(place + "." + place_key(parts), equals + 1);
            }
            continue;
        }
        if (members && index < members->size()) {
            finder.give(place + "." + (*members)[index], at);
        }
    }
}

// The word a declaration names as the type of what follows `at` (`Net` of `const Net home`).
std::string_view type_before(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end > 0 && std::string_view(" \t*&").find(text[end - 1]) != std::string_view::npos) {
        --end;
    }
    std::size_t begin = end;
    while (begin > 0 && is_name_character(text[begin - 1])) {
        --begin;
    }
    return text.substr(begin, end - begin);
}

// Where literals flow, gathered before any rule asks: assignments and `+=` (a declaration's
// initialiser, element by element as well), `#define`, and the calls that write their destination
// (the C library's copies and formats write their first argument; `concat`, `append` and `assign` the
// string they are called on).
Result<void> find_flows(Finder& finder) {
    static const regex::Regex assignment = compile_fixed(
        R"re((?<![\p{L}\p{N}_.>:])([\p{L}_][\p{L}\p{N}_]*(?:\s*(?:\.|->|::)\s*[\p{L}_][\p{L}\p{N}_]*|\s*\[[^\]\r\n]{0,80}\])*)(?:[ \t]+[A-Z][A-Z0-9_]{2,})?\s*(\+?=(?!=)|(?=\{)))re");
    static const regex::Regex defined = compile_fixed(R"re(#[ \t]*define[ \t]+([\p{L}_][\p{L}\p{N}_]*)[ \t]+)re");
    static const regex::Regex writes_first = compile_fixed(R"re(^(?:str[nl]?(?:cpy|cat)|mem(?:cpy|move)|v?sn?printf)(?:_P)?$)re");
    static constexpr std::array<std::string_view, 3> k_writes_receiver = {"concat", "append", "assign"};
    static constexpr std::array<std::string_view, 9> k_not_types = {"struct", "class", "union", "enum", "namespace",
                                                                    "return", "else", "do", "try"};
    const std::string_view text = finder.text;
    const auto members = struct_members(text);
    for (const regex::Match& match : ZARN_TRY(assignment.find_all(text))) {
        const auto& written = match.span(1);
        if (finder.literals.inside_prose(written->begin, written->end)) {
            continue;
        }
        const std::string_view type = type_before(text, written->begin);
        const bool braced = match.group(2).value_or("").empty();
        if (braced && (type.empty() || std::ranges::find(k_not_types, type) != k_not_types.end())) {
            continue;
        }
        const std::string place = place_key(place_parts(text, written->begin));
        const std::size_t value = skip_blanks(text, match.end());
        finder.give(place, value);
        if (value < text.size() && text[value] == '{') {
            const auto found = members.find(type);
            give_elements(finder, place, value, found == members.end() ? nullptr : &found->second);
        }
    }
    for (const regex::Match& match : ZARN_TRY(defined.find_all(text))) {
        finder.give(std::string(match.group(1).value_or("")), match.end());
    }
    for (const regex::Match& match : finder.calls) {
        const std::string_view receiver = match.group(1).value_or("");
        const std::string_view function = match.group(2).value_or("");
        const bool to_receiver = !receiver.empty() && std::ranges::find(k_writes_receiver, function) != k_writes_receiver.end();
        if (!to_receiver && !ZARN_TRY(writes_first.search(function)).has_value()) {
            continue;
        }
        const auto arguments = call_arguments(text, match.end());
        if (!arguments || arguments->empty()) {
            continue;
        }
        const auto start_of = [&](const Argument& argument) {
            return skip_blanks(text, static_cast<std::size_t>(argument.text.data() - text.data()));
        };
        std::vector<PlacePart> parts = place_parts(text, to_receiver ? match.span(1)->begin : start_of(arguments->front()));
        if (to_receiver && !parts.empty()) {
            parts.pop_back();  // the method's own name
        }
        const std::string place = place_key(parts);
        for (std::size_t index = to_receiver ? 0 : 1; index < arguments->size(); ++index) {
            finder.give(place, start_of((*arguments)[index]));
        }
    }
    return {};
}

// A place named for a secret (`passwords`, `cred.pass`, `creds["password"]`): whatever it was given is
// a secret.
void find_secret_places(Finder& finder) {
    for (const auto& [place, expressions] : finder.given) {
        const std::size_t last = place.find_last_of(".[");
        std::string_view name = last == std::string::npos ? std::string_view(place) : std::string_view(place).substr(last + 1);
        if (name.ends_with(']')) {
            name.remove_suffix(1);
        }
        if (names_a_secret(name)) {
            finder.add(finder.value_of_place(place));
        }
    }
}

bool is_identifier_like(std::string_view text) {
    return !text.empty() && text.size() <= 64 && std::ranges::all_of(text, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
               static_cast<unsigned char>(c) >= 0x80;
    });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool mentions_ignoring_case(std::string_view text, std::string_view word) {
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (equals_ignoring_case(text.substr(at, word.size()), word)) {
            return true;
        }
    }
    return false;
}

// Which arguments of a call are credentials, by position, for the calls that take them without saying
// so in their name: the Wi-Fi start and access point calls, the MQTT connect and Blynk's start.
std::vector<std::pair<std::size_t, std::string_view>> positional_credentials(std::string_view receiver,
                                                                               std::string_view function,
                                                                               std::size_t count) {
    if (mentions_ignoring_case(receiver, "blynk") && (equals_ignoring_case(function, "begin") ||
                                                      equals_ignoring_case(function, "config"))) {
        return {{0, k_secret_mark}, {2, k_secret_mark}};
    }
    if (equals_ignoring_case(function, "begin") && mentions_ignoring_case(receiver, "wifi")) {
        return {{1, k_secret_mark}};
    }
    if (equals_ignoring_case(function, "softAP") || equals_ignoring_case(function, "addAP")) {
        return {{1, k_secret_mark}};
    }
    if (equals_ignoring_case(function, "connect") && count >= 3) {
        return {{1, k_user_mark}, {2, k_secret_mark}};
    }
    return {};
}

Spans marked(Spans spans, std::string_view mark) {
    for (Span& span : spans) {
        span.mark = mark;
    }
    return spans;
}

// Secrets handed to a call: every literal of a call named for a secret (`setPassword`,
// `setUsernamePassword("u", "p")`, `username_pw_set`, `setAuthorization`), the credential positions
// of the calls that take them, and every literal after an argument that names a secret, as a key
// (`prefs.putString("password", "...")`) or as the place it goes (`strcpy(cfg.pass, "...")`).
Result<void> find_call_arguments(Finder& finder) {
    const std::string_view text = finder.text;
    for (const regex::Match& match : finder.calls) {
        const auto arguments = call_arguments(text, match.end());
        if (!arguments) {
            continue;
        }
        const std::string_view receiver = match.group(1).value_or("");
        const std::string_view function = match.group(2).value_or("");
        std::vector<const Argument*> literal_arguments;
        for (const Argument& argument : *arguments) {
            if (argument.only_literals) {
                literal_arguments.push_back(&argument);
            }
        }
        // A credential given as a literal, or as anything a literal flowed into (`WiFi.begin(ssid, that)`).
        const auto credential = [&](const Argument& argument, std::string_view mark) {
            const auto begin = static_cast<std::size_t>(argument.text.data() - text.data());
            finder.add(marked(finder.value_of(begin, begin + argument.text.size()), mark));
        };
        if (names_a_secret(function)) {
            for (const Argument& argument : *arguments) {
                const bool user = literal_arguments.size() >= 2 && &argument == literal_arguments.front();
                credential(argument, user ? k_user_mark : k_secret_mark);
            }
            continue;
        }
        for (const auto& [position, mark] : positional_credentials(receiver, function, arguments->size())) {
            if (position < arguments->size()) {
                credential((*arguments)[position], mark);
            }
        }
        bool after_secret_name = false;
        for (const Argument& argument : *arguments) {
            if (after_secret_name) {
                credential(argument, k_secret_mark);
                continue;
            }
            const std::string_view named =
                argument.only_literals && argument.literals.size() == 1
                    ? text.substr(argument.literals.front().begin,
                                  argument.literals.front().end - argument.literals.front().begin)
                    : argument.text;
            const bool is_name = argument.only_literals ? is_identifier_like(named) : argument.literals.empty();
            after_secret_name = after_secret_name || (is_name && names_a_secret(named));
        }
    }
    return {};
}

// A web address's user information: `mqtt://user:pass@host`, `https://token@host`.
Result<void> find_url_credentials(Finder& finder) {
    static const regex::Regex pattern = compile_fixed(
        R"re((?i)(?<![a-z0-9+.\-])[a-z][a-z0-9+.\-]{0,15}://([^\s/?#@:"'<>\\]+)(?::([^\s/?#@"'<>\\]*))?@)re");
    for (const regex::Match& match : ZARN_TRY(pattern.find_all(finder.text))) {
        const auto& user = match.span(1);
        const auto& password = match.span(2);
        if (user && !user->text.starts_with("<已隐去")) {
            finder.spans.push_back({user->begin, user->end, k_user_mark});
        }
        if (password && password->end > password->begin) {
            finder.spans.push_back({password->begin, password->end, k_secret_mark});
        }
    }
    return {};
}

// Tokens whose written form names them, each pattern's last group masked: HTTP credentials, key
// blocks, bot and webhook addresses, JWTs and the providers' keys.
Result<void> find_token_shapes(Finder& finder) {
    static const std::vector<regex::Regex> patterns = [] {
        std::vector<regex::Regex> built;
        for (const std::string_view pattern : {
                 // Credentials of an HTTP header, wherever the header is written out.
                 R"re((?i)\b(?:proxy-)?authorization(?:\\?["'])?\s*[:=]\s*(?:\\?["'])?(?:bearer|basic|token|digest)\s+([^\s"'\\,;]+))re",
                 R"re((?i)\bbearer\s+([A-Za-z0-9._~+/=-]{8,}))re",
                 // A PEM block keeps its armour lines; one without its end line is masked to the end.
                 R"re(-----BEGIN ([A-Z0-9 ]{1,64})-----([\s\S]*?(?=-----END \1-----)|[\s\S]*))re",
                 // A Telegram bot token after its bot number, as in `https://api.telegram.org/bot<id>:<token>/`.
                 R"re((?:(?<=bot)|(?<![\w:]))\d{6,12}:([A-Za-z0-9_-]{30,}))re",
                 // Slack and Discord webhook addresses: the path after the service's prefix is the secret.
                 R"re((?i)https?://hooks\.slack\.com/(?:services|workflows|triggers)/([A-Za-z0-9_/\-]+))re",
                 R"re((?i)https?://(?:(?:ptb|canary)\.)?discord(?:app)?\.com/api/webhooks/([0-9]+/[A-Za-z0-9_\-]+))re",
                 // A JSON Web Token: two base64url JSON parts and a signature.
                 R"re((?<![\w-])(eyJ[A-Za-z0-9_-]{6,}\.eyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]*))re",
                 // Provider keys: GitHub, GitLab, OpenAI and Anthropic, Slack, AWS access key ids, Google,
                 // Stripe, SendGrid, Hugging Face, npm.
                 R"re((?<![\w-])(gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|glpat-[A-Za-z0-9_-]{20,}|sk-(?:proj-|ant-)?[A-Za-z0-9_-]{20,}|xox[abposr]-[A-Za-z0-9-]{10,}|xapp-[A-Za-z0-9-]{10,}|(?:AKIA|ASIA)[0-9A-Z]{16}|AIza[0-9A-Za-z_-]{35}|ya29\.[A-Za-z0-9_-]{20,}|[sr]k_(?:live|test)_[A-Za-z0-9]{16,}|SG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,}|hf_[A-Za-z0-9]{30,}|npm_[A-Za-z0-9]{36})(?![\w-]))re",
             }) {
            built.push_back(compile_fixed(pattern));
        }
        return built;
    }();
    for (const regex::Regex& pattern : patterns) {
        for (const regex::Match& match : ZARN_TRY(pattern.find_all(finder.text))) {
            const auto& value = match.span(match.size() - 1);
            if (value && value->end > value->begin) {
                finder.spans.push_back({value->begin, value->end});
            }
        }
    }
    return {};
}

// An AWS secret access key (40 characters of base64) on the line of its access key id.
Result<void> find_aws_secrets(Finder& finder) {
    static const regex::Regex key_id = compile_fixed(R"re((?<![A-Za-z0-9])(?:AKIA|ASIA)[0-9A-Z]{16}(?![A-Za-z0-9]))re");
    static const regex::Regex secret = compile_fixed(R"re((?<![A-Za-z0-9/+=])[A-Za-z0-9/+]{40}(?![A-Za-z0-9/+=]))re");
    const std::string_view text = finder.text;
    for (const regex::Match& id : ZARN_TRY(key_id.find_all(text))) {
        const std::size_t line_begin = text.rfind('\n', id.begin()) == std::string_view::npos
                                           ? 0
                                           : text.rfind('\n', id.begin()) + 1;
        const std::size_t end = line_end(text, id.end());
        for (const regex::Match& found : ZARN_TRY(secret.find_all(text.substr(line_begin, end - line_begin)))) {
            finder.spans.push_back({line_begin + found.begin(), line_begin + found.end()});
        }
    }
    return {};
}

// The value a program prints after a secret's label on the same line of output:
// `Serial.print("pass: "); Serial.println(pw);` or `"Password=" + String("...")`: the first literal, or
// name given one, within the label's statement or, when that one does not end the line (`print`, not
// `println`), the next. Calls and members on the way (`Serial.println`) are passed over.
Result<void> find_labelled_values(Finder& finder) {
    static const regex::Regex label =
        compile_fixed(R"re((?<![\p{L}\p{N}_])([\p{L}_][\p{L}\p{N}_\-]*)[ \t]*[:=：＝][ \t]*(?=\\?["']))re");
    static const regex::Regex word = compile_fixed(R"re(^[A-Za-z_]\w*)re");
    constexpr std::size_t k_furthest_value = 240;
    const std::string_view text = finder.text;
    for (const regex::Match& match : ZARN_TRY(label.find_all(text))) {
        const auto& named = match.span(1);
        if (!names_a_bare_secret(named->text) || !finder.literals.inside_prose(named->begin, named->end)) {
            continue;
        }
        const std::size_t found_begin = text.find_last_of(";{}\n", named->begin);
        const std::size_t statement_begin = found_begin == std::string_view::npos ? 0 : found_begin;
        const std::string_view call = text.substr(statement_begin, named->begin - statement_begin);
        const std::size_t statements = mentions_ignoring_case(call, "println") ? 1 : 2;
        // Past the label's closing quote.
        std::size_t at = match.end() + (text[match.end()] == '\\' ? 2 : 1);
        const std::size_t limit = std::min(text.size(), at + k_furthest_value);
        for (std::size_t ended = 0; at < limit && text[at] != '{' && text[at] != '}';) {
            if (text[at] == ';' && ++ended == statements) {
                break;
            }
            if (Spans literals = literal_expression(text, at); !literals.empty()) {
                finder.add(std::move(literals));
                break;
            }
            const auto found = ZARN_TRY(word.search(text.substr(at, limit - at)));
            if (!found) {
                ++at;
                continue;
            }
            const std::size_t after = skip_blanks(text, at + found->end());
            const std::string_view before = text.substr(0, at);
            const std::string_view next = text.substr(after);
            const bool member_or_call = before.ends_with('.') || before.ends_with("->") || before.ends_with("::") ||
                                        next.starts_with('(') || next.starts_with('.') || next.starts_with("->") ||
                                        next.starts_with("::");
            if (Spans given = member_or_call ? Spans() : finder.value_of_place(found->text()); !given.empty()) {
                finder.add(std::move(given));
                break;
            }
            at += found->end();
        }
    }
    return {};
}

// The spans merged where they meet: a secret's mark wins over a user name's, and a span whose text is
// one of the kept values is dropped.
std::string apply(std::string_view text, Spans spans, std::span<const std::string> kept) {
    std::erase_if(spans, [&](const Span& span) {
        return span.end <= span.begin ||
               std::ranges::find(kept, text.substr(span.begin, span.end - span.begin)) != kept.end();
    });
    std::ranges::sort(spans, [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::string result;
    std::size_t at = 0;
    for (std::size_t i = 0; i < spans.size();) {
        Span merged = spans[i];
        for (++i; i < spans.size() && spans[i].begin < merged.end; ++i) {
            merged.end = std::max(merged.end, spans[i].end);
            if (spans[i].mark == k_secret_mark) {
                merged.mark = k_secret_mark;
            }
        }
        result.append(text.substr(at, merged.begin - at));
        result.append(merged.mark);
        at = merged.end;
    }
    result.append(text.substr(at));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Known secrets

std::string percent_encoded(std::string_view secret, bool lower_case) {
    std::string encoded;
    for (const char c : secret) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += c;
        } else {
            encoded += lower_case ? fmt::format("%{:02x}", byte) : fmt::format("%{:02X}", byte);
        }
    }
    return encoded;
}

std::string json_escaped(std::string_view secret, bool slash) {
    std::string escaped;
    for (const char c : secret) {
        if (c == '"' || c == '\\' || (slash && c == '/')) {
            escaped += '\\';
            escaped += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            escaped += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The base64 text that stands for a secret wherever it starts within the encoded bytes: for each of
// the three alignments, the characters that depend on the secret's bytes alone.
std::vector<std::string> base64_forms(std::string_view secret) {
    constexpr std::size_t k_shortest_form = 12;
    // The secret encoded alone, with its padding, before the forms that stand inside longer texts.
    std::vector<std::string> forms = {text::base64_encode(secret)};
    for (std::size_t skipped = 0; skipped < 3 && skipped < secret.size(); ++skipped) {
        const std::string_view aligned = secret.substr(skipped == 0 ? 0 : 3 - skipped);
        std::string encoded = text::base64_encode(aligned);
        encoded.resize(aligned.size() / 3 * 4);
        if (encoded.size() >= k_shortest_form) {
            std::string url_safe = encoded;
            std::ranges::replace(url_safe, '+', '-');
            std::ranges::replace(url_safe, '/', '_');
            forms.push_back(std::move(encoded));
            forms.push_back(std::move(url_safe));
        }
    }
    return forms;
}

std::string hexadecimal(std::string_view secret, bool lower_case) {
    std::string digits;
    for (const char c : secret) {
        const auto byte = static_cast<unsigned char>(c);
        digits += lower_case ? fmt::format("{:02x}", byte) : fmt::format("{:02X}", byte);
    }
    return digits;
}

std::vector<std::string> written_forms(std::string_view secret) {
    std::vector<std::string> forms = {std::string(secret),          percent_encoded(secret, false),
                                      percent_encoded(secret, true), json_escaped(secret, false),
                                      json_escaped(secret, true),    hexadecimal(secret, true),
                                      hexadecimal(secret, false)};
    for (std::string& form : base64_forms(secret)) {
        forms.push_back(std::move(form));
    }
    // Longer forms first, so that no shorter one cuts into them.
    std::ranges::sort(forms, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}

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

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The character `digits` hexadecimal digits at `at` spell, if they all are digits.
std::optional<unsigned> hex_value(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = hex_digit(text[at + i]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

bool spells_token_character(unsigned value) {
    return value < 0x80 && (std::isalnum(static_cast<int>(value)) != 0 ||
                            std::string_view("-._~+/=:").find(static_cast<char>(value)) != std::string_view::npos);
}

DecodedText decoded(std::string_view text) {
    DecodedText reading;
    reading.text.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::optional<unsigned> value;
        std::size_t length = 0;
        if (text[at] == '%') {
            value = hex_value(text, at + 1, 2);
            length = 3;
        } else if (text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'u')) {
            length = text[at + 1] == 'x' ? 4 : 6;
            value = hex_value(text, at + 2, length - 2);
        }
        if (value && spells_token_character(*value)) {
            reading.text += static_cast<char>(*value);
            at += length;
            reading.shifts.emplace_back(reading.text.size(), at - reading.text.size());
            continue;
        }
        reading.text += text[at];
        ++at;
    }
    return reading;
}

// Where each of `secrets` stands in the text as written and in its reading, in every form it can take.
Spans known_spans(std::string_view text, const DecodedText& reading, std::span<const std::string> secrets) {
    Spans spans;
    const auto find_all = [&](std::string_view within, std::string_view form, bool read) {
        for (std::size_t at = within.find(form); at != std::string_view::npos; at = within.find(form, at + 1)) {
            const Span span{at, at + form.size()};
            spans.push_back(read ? reading.written(span) : span);
        }
    };
    for (const std::string& secret : secrets) {
        if (secret.size() < k_min_known_secret_bytes) {
            continue;
        }
        for (const std::string& form : written_forms(secret)) {
            find_all(text, form, false);
            find_all(reading.text, decoded(form).text, true);
        }
    }
    return spans;
}

// Whether a member of a document names the whole value as a secret: its last word is a secret's or a
// list of them ("wifiPassword", "apiKeys", "authorization").
bool names_a_secret_value(std::string_view name) {
    return ends_in_secret_word(name, [](const std::string& last) {
        return is_secret_word(last) ||
               std::ranges::find(k_plural_secret_words, last) != k_plural_secret_words.end();
    });
}

// Whether a member holds an id (`id`, `blockId`, `item_id`), which is never masked.
bool names_an_id(std::string_view name) {
    const std::vector<std::string> parts = name_parts(name);
    return !parts.empty() && (parts.back() == "id" || parts.back() == "ids" || parts.back() == "uuid");
}

// A JSON document masked by its values: walks the text, and each string (key or value) is read, masked
// and written back as a JSON string, every other byte kept.
class DocumentMask {
public:
    DocumentMask(std::string_view text, const ValueMask& mask) : m_text(text), m_mask(mask) {}

    Result<std::string> run() {
        // Each open container and, for an object, the name of the member being read.
        struct Level {
            bool object = false;
            bool expects_key = false;
            std::string name;
        };
        std::vector<Level> levels;
        std::size_t from = 0;
        for (std::size_t at = 0; at < m_text.size(); ++at) {
            const char c = m_text[at];
            if (c == '{' || c == '[') {
                levels.push_back({c == '{', c == '{', levels.empty() ? std::string() : levels.back().name});
            } else if (c == '}' || c == ']') {
                levels.pop_back();
            } else if (c == ',' && !levels.empty()) {
                levels.back().expects_key = levels.back().object;
            } else if (c == '"') {
                const std::size_t end = string_end(at);
                const std::string_view token = m_text.substr(at, end - at);
                const std::string content = ZARN_TRY(json::parse(token)).as_string();
                const bool key = !levels.empty() && levels.back().expects_key;
                std::string masked;
                if (key) {
                    levels.back().name = content;
                    levels.back().expects_key = false;
                    masked = ZARN_TRY(m_mask(content, {}));
                } else {
                    masked = ZARN_TRY(masked_value(levels.empty() ? std::string_view() : levels.back().name, content));
                }
                if (masked != content) {
                    m_result.append(m_text.substr(from, at - from));
                    m_result.append(json::write(json::Value(masked)));
                    from = end;
                }
                at = end - 1;
            }
        }
        m_result.append(m_text.substr(from));
        return std::move(m_result);
    }

private:
    Result<std::string> masked_value(std::string_view name, const std::string& content) const {
        if (names_an_id(name)) {
            return content;
        }
        if (names_a_secret_value(name) && !content.empty() && !content.starts_with("<已隐去")) {
            return std::string(k_secret_mark);
        }
        return m_mask(content, name);
    }

    // Past the closing quote of the string opened at `open` (the text is known to be JSON).
    std::size_t string_end(std::size_t open) const {
        std::size_t at = open + 1;
        while (m_text[at] != '"') {
            at += m_text[at] == '\\' ? 2 : 1;
        }
        return at + 1;
    }

    std::string_view m_text;
    const ValueMask& m_mask;
    std::string m_result;
};

}  // namespace

bool names_a_secret(std::string_view name) {
    const std::vector<std::string> parts = name_parts(name);
    return std::ranges::any_of(parts, [](const std::string& part) {
               return is_secret_word(part) ||
                      std::ranges::find(k_plural_secret_words, part) != k_plural_secret_words.end();
           }) ||
           holds_chinese_secret_word(name);
}

Result<std::string> mask_text(std::string_view text, std::span<const std::string> known,
                              std::span<const std::string> kept) {
    const DecodedText reading = decoded(text);
    Finder finder{reading.text, LiteralMap(reading.text), ZARN_TRY(calls_in(reading.text)), {}, {}};
    ZARN_TRY(find_flows(finder));
    ZARN_TRY(find_named_values(finder));
    find_secret_places(finder);
    ZARN_TRY(find_call_arguments(finder));
    ZARN_TRY(find_labelled_values(finder));
    ZARN_TRY(find_url_credentials(finder));
    ZARN_TRY(find_token_shapes(finder));
    ZARN_TRY(find_aws_secrets(finder));
    Spans spans = known_spans(text, reading, known);
    for (const Span& span : finder.spans) {
        spans.push_back(reading.written(span));
    }
    return apply(text, std::move(spans), kept);
}

Result<std::string> mask_secrets(std::string_view text, std::span<const std::string> kept) {
    return mask_text(text, {}, kept);
}

std::string mask_known_secrets(std::string_view text, std::span<const std::string> secrets) {
    return apply(text, known_spans(text, decoded(text), secrets), {});
}

Result<std::string> mask_document(std::string_view text, const ValueMask& mask_value) {
    const std::string_view trimmed = zarn::text::trim_white_space(text);
    const bool container = trimmed.starts_with('{') || trimmed.starts_with('[');
    // Read without a nesting bound: a project's chain of blocks nests deeper than any record.
    json::Reader reader(text);
    if (!container || !reader.ignore_value() || !reader.end_document()) {
        return mask_value(text, {});
    }
    return DocumentMask(text, mask_value).run();
}

}  // namespace zarn::app::privacy
