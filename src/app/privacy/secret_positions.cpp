#include "app/privacy/secret_positions.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/regex/regex.hpp"
#include "base/text/base64.hpp"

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

// Whether a bare value after the name is a secret: the name ends in a secret's word ("wifi_password",
// "OPENAI_API_KEY"), a lone "key" excepted, which names any lookup.
bool names_a_bare_secret(std::string_view name) {
    const std::vector<std::string> parts = name_parts(name);
    if (parts.empty()) {
        return holds_chinese_secret_word(name);
    }
    const std::string& last = parts.back();
    if (last == "key") {
        return parts.size() > 1;
    }
    return (is_secret_word(last) && std::ranges::find(k_not_bare_secret_words, last) == k_not_bare_secret_words.end()) ||
           holds_chinese_secret_word(name);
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

// The macros and constructors a sketch wraps a literal in.
constexpr std::array<std::string_view, 4> k_literal_wrappers = {"F(", "PSTR(", "String(", "std::string("};

// The literals of one expression starting at `at` (after blanks): one literal, or several joined by
// blanks as C joins them, each perhaps in a wrapper; their contents' spans, empty when none starts there.
Spans literal_expression(std::string_view text, std::size_t at, std::string_view mark = k_secret_mark) {
    Spans contents;
    for (at = skip_blanks(text, at);;) {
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

struct Finder {
    std::string_view text;
    LiteralMap literals;
    Spans spans;

    void add(Spans found) {
        spans.insert(spans.end(), found.begin(), found.end());
    }
};

// A value given to a secret's name: `char pass[] = "..."`, `doc["token"] = "..."`, `{"password":"..."}`,
// `psk="..."`, `wifi_password = hunter2`, `?password=...&`, `密码：...`. A comparison (`==`, `!=`) or a
// scope (`::`) is no assignment; a bare value that continues as code (`pass = buf;`, `f(pwd=x)`) is a
// variable, not a secret.
Result<void> find_named_values(Finder& finder) {
    static const regex::Regex pattern = compile_fixed(
        R"re((?<![\p{L}\p{N}_])([\p{L}_][\p{L}\p{N}_.\-]*)(?:\\?["'])?(\[[^\]\r\n]{0,80}\])?(?:\\?["'])?[ \t]*(?:=>|:=|[:=：＝](?![=:]))[ \t]*)re");
    static const regex::Regex bare_value = compile_fixed(R"re(^[^\s"'`\\&<>]+)re");
    // A variable, a member or a call standing in code: `buf;`, `x)`, `getToken();`, `null}`.
    static const regex::Regex code_value = compile_fixed(
        R"re(^[A-Za-z_]\w*(?:(?:\.|->|::)[A-Za-z_]\w*)*(?:\(.*|[;,)\]}]+)$|\()re");
    const std::string_view text = finder.text;
    const auto matches = ZARN_TRY(pattern.find_all(text));
    for (const regex::Match& match : matches) {
        const std::string_view name = match.group(1).value_or("");
        const std::string_view index = match.group(2).value_or("");
        if (!names_a_secret(name) && !names_a_secret(index)) {
            continue;
        }
        // A name inside a sentence of a literal is followed by that literal's closing quote, no value.
        const auto& named = match.span(1);
        Spans literals = finder.literals.inside_prose(named->begin, named->end) ? Spans()
                                                                                 : literal_expression(text, match.end());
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

// `#define BLYNK_AUTH_TOKEN "..."`: a string constant named for a secret.
Result<void> find_defined_literals(Finder& finder) {
    static const regex::Regex pattern = compile_fixed(R"re(#[ \t]*define[ \t]+([\p{L}_][\p{L}\p{N}_]*)[ \t]+)re");
    for (const regex::Match& match : ZARN_TRY(pattern.find_all(finder.text))) {
        if (names_a_secret(match.group(1).value_or(""))) {
            finder.add(literal_expression(finder.text, match.end()));
        }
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

Spans marked(const Argument& argument, std::string_view mark) {
    Spans spans = argument.literals;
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
    static const regex::Regex pattern = compile_fixed(
        R"re((?<![\p{L}\p{N}_])((?:[\p{L}_][\p{L}\p{N}_]*(?:\[[^\]\r\n]{0,40}\])?\s*(?:\.|->|::)\s*)*)([\p{L}_][\p{L}\p{N}_]*)\s*\()re");
    const std::string_view text = finder.text;
    for (const regex::Match& match : ZARN_TRY(pattern.find_all(text))) {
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
        if (names_a_secret(function)) {
            for (const Argument& argument : *arguments) {
                const bool user = literal_arguments.size() >= 2 && &argument == literal_arguments.front();
                finder.add(marked(argument, user ? k_user_mark : k_secret_mark));
            }
            continue;
        }
        for (const auto& [position, mark] : positional_credentials(receiver, function, arguments->size())) {
            if (position < arguments->size() && (*arguments)[position].only_literals) {
                finder.add(marked((*arguments)[position], mark));
            }
        }
        bool after_secret_name = false;
        for (const Argument& argument : *arguments) {
            if (after_secret_name && argument.only_literals) {
                finder.add(marked(argument, k_secret_mark));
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

std::vector<std::string> written_forms(std::string_view secret) {
    std::vector<std::string> forms = {std::string(secret), percent_encoded(secret, false), percent_encoded(secret, true),
                                      json_escaped(secret, false), json_escaped(secret, true)};
    for (std::string& form : base64_forms(secret)) {
        forms.push_back(std::move(form));
    }
    // Longer forms first, so that no shorter one cuts into them.
    std::ranges::sort(forms, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}

}  // namespace

bool names_a_secret(std::string_view name) {
    const std::vector<std::string> parts = name_parts(name);
    return std::ranges::any_of(parts, [](const std::string& part) {
               return is_secret_word(part) ||
                      std::ranges::find(k_plural_secret_words, part) != k_plural_secret_words.end();
           }) ||
           holds_chinese_secret_word(name);
}

Result<std::string> mask_secrets(std::string_view text, std::span<const std::string> kept) {
    Finder finder{text, LiteralMap(text), {}};
    ZARN_TRY(find_named_values(finder));
    ZARN_TRY(find_defined_literals(finder));
    ZARN_TRY(find_call_arguments(finder));
    ZARN_TRY(find_url_credentials(finder));
    ZARN_TRY(find_token_shapes(finder));
    ZARN_TRY(find_aws_secrets(finder));
    return apply(text, std::move(finder.spans), kept);
}

std::string mask_known_secrets(std::string_view text, std::span<const std::string> secrets) {
    std::string result(text);
    for (const std::string& secret : secrets) {
        if (secret.size() < k_min_known_secret_bytes) {
            continue;
        }
        for (const std::string& form : written_forms(secret)) {
            for (std::size_t at = result.find(form); at != std::string::npos;
                 at = result.find(form, at + k_secret_mark.size())) {
                result.replace(at, form.size(), k_secret_mark);
            }
        }
    }
    return result;
}

}  // namespace zarn::app::privacy
