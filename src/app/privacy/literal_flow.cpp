#include "app/privacy/literal_flow.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

#include "app/privacy/secret_names.hpp"
#include "app/privacy/secret_positions.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::privacy {

namespace {

// The name or key a place is reached through, and where its written form ends.
struct PlacePart {
    std::string name;  // a name, or the content of a literal key; empty for any other index
    bool key = false;
    bool qualified = false;  // reached through `::`: what came before only says where it lives
    std::size_t end = 0;
};

// The longest expression, call and place key followed: longer ones are no code a person wrote.
constexpr std::size_t k_longest_expression = 4096;
constexpr std::size_t k_longest_key = 256;
// How many places one value is followed through, one handing on to the next: a chain longer than any
// sketch holds is refused rather than followed on a stack it would overflow.
constexpr std::size_t k_deepest_flow = 2048;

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
    parts.push_back({std::string(text.substr(at, name_end(text, at) - at)), false, false, name_end(text, at)});
    for (;;) {
        const std::size_t next = skip_blanks(text, parts.back().end);
        const std::string_view rest = text.substr(next);
        const bool qualified = rest.starts_with("::");
        const std::size_t step = rest.starts_with("->") || qualified ? 2 : rest.starts_with('.') ? 1 : 0;
        if (step != 0) {
            const std::size_t member = skip_blanks(text, next + step);
            if (member >= text.size() || !starts_name(text[member])) {
                break;
            }
            parts.push_back({std::string(text.substr(member, name_end(text, member) - member)), false, qualified,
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
                         keyed, false, close + 1});
    }
    return parts;
}

// The one name of a place: its members joined by dots, its literal keys in brackets; any other index
// stands for every element, and a qualifier (`net::k`, `Config::token`) leaves the name it qualifies.
std::string place_key(std::span<const PlacePart> parts) {
    std::string key;
    for (const PlacePart& part : parts) {
        if (part.qualified) {
            key = part.name;
        } else if (part.key) {
            key += "[" + part.name + "]";
        } else if (!part.name.empty()) {
            key += (key.empty() ? "" : ".") + part.name;
        }
    }
    return key;
}

// The part of a key that names the variable: `cfg` of `cfg.pass`, `@2:p` of `@2:p[0]`.
std::string_view root_of(std::string_view key) {
    return key.substr(0, std::min(key.find_first_of(".["), key.size()));
}

bool is_closer(char c) {
    return c == ')' || c == ']' || c == '}';
}

bool is_opener(char c) {
    return c == '(' || c == '[' || c == '{';
}

// Walks code from `at` for at most `longest` bytes, each literal skipped whole and handed to
// `on_literal`; every other character goes to `on_character` with where it stands and the depth of the
// brackets around it (a closer at depth 0 closes none of the walk's own), until it answers false. Where
// the walk stopped, or npos when it ran out first.
template <class OnLiteral, class OnCharacter>
std::size_t walk_code(std::string_view text, std::size_t at, std::size_t longest, OnLiteral on_literal,
                      OnCharacter on_character) {
    int depth = 0;
    for (const std::size_t limit = std::min(text.size(), at + longest); at < limit;) {
        if (const std::optional<Literal> literal = literal_at(text, at); literal && literal->end > at) {
            on_literal(*literal);
            at = literal->end;
            continue;
        }
        const char c = text[at];
        if (!on_character(c, at, depth)) {
            return at;
        }
        if (is_opener(c)) {
            ++depth;
        } else if (is_closer(c)) {
            --depth;
        }
        ++at;
    }
    return std::string_view::npos;
}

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

// Words a call's name may be that open no call: a statement, an operator, a cast.
bool is_statement_word(std::string_view name) {
    static constexpr std::array<std::string_view, 16> k_words = {
        "if",       "for",      "while",    "switch",  "catch",         "return",   "sizeof", "alignof",
        "decltype", "defined",  "do",       "else",    "static_assert", "noexcept", "typeid", "requires"};
    return std::ranges::find(k_words, name) != k_words.end();
}

// The name each parameter of a declaration's list gives (`s` of `const char* s`, `p` of `char p[] = ""`).
std::string declared_name(std::string_view declaration) {
    static const regex::Regex pattern =
        compile_fixed(R"re(([\p{L}_][\p{L}\p{N}_]*)\s*(?:\[[^\]]*\]\s*)*(?:=[\s\S]*)?$)re");
    const auto found = pattern.search(declaration);
    return found && *found ? std::string((*found)->group(1).value_or("")) : std::string();
}

// The functions a call reaches: those of its name, or those a place of its name was given
// (`auto up = wifiUp; up(...)`, `void (*up)(...) = &wifiUp`).
std::vector<std::string> called_functions(const Finder& finder, std::string_view name) {
    if (finder.calls_of.contains(name)) {
        return {std::string(name)};
    }
    std::vector<std::string> reached;
    if (const auto given = finder.given.find(name); given != finder.given.end()) {
        for (const std::size_t expression : given->second) {
            std::size_t at = skip_blanks(finder.text, expression);
            at = at < finder.text.size() && finder.text[at] == '&' ? skip_blanks(finder.text, at + 1) : at;
            const std::string target(finder.text.substr(at, name_end(finder.text, at) - at));
            if (finder.calls_of.contains(target)) {
                reached.push_back(target);
            }
        }
    }
    return reached;
}

// A format of a call that formats (`"%s"`, `"%s:%d"`): it holds no value of its own.
bool is_format_only(std::string_view content) {
    static const regex::Regex pattern = compile_fixed(R"re(^(?:%[-+ #0-9.*]*(?:hh|h|ll|l|z|j|t)?[a-zA-Z]|[ :/,._-])*$)re");
    const auto found = pattern.search(content);
    return content.find('%') != std::string_view::npos && found && found->has_value();
}

}  // namespace

// Every call written in a text (`WiFi.begin(`, `strcpy(`): its receiver, if any, and its function.
Result<std::vector<regex::Match>> calls_in(std::string_view text) {
    static const regex::Regex pattern = compile_fixed(
        R"re((?<![\p{L}\p{N}_])((?:[\p{L}_][\p{L}\p{N}_]*(?:\[[^\]\r\n]{0,40}\])?\s*(?:\.|->|::)\s*)*)([\p{L}_][\p{L}\p{N}_]*)\s*\()re");
    return pattern.find_all(text);
}

Finder::Finder(std::string_view text_) : text(text_), literals(text_), m_budget(64 * text_.size() + (1u << 20)) {
    // Which bracket closes each one, read as a walk from just past it would read it (its literals as
    // they stand from there, whatever an apostrophe or a quote of prose before it began), and found once
    // for all: from the last bracket back, a walk passes over a bracket inside at once, and one that
    // never closes leaves every bracket around it unclosed, so a call that never closes costs nothing.
    if (text.size() >= k_unclosed) {
        m_work = m_budget + 1;  // no text this long is read
        return;
    }
    m_closes.assign(text.size(), k_unclosed);
    for (std::size_t open = text.size(); open-- > 0;) {
        if (!is_opener(text[open])) {
            continue;
        }
        for (std::size_t at = open + 1; at < text.size() && spend(1);) {
            if (const std::optional<Literal> literal = literal_at(text, at); literal && literal->end > at) {
                at = literal->end;
                continue;
            }
            if (is_closer(text[at])) {
                m_closes[open] = static_cast<std::uint32_t>(at);
                break;
            }
            if (is_opener(text[at])) {
                if (m_closes[at] == k_unclosed) {
                    break;
                }
                at = m_closes[at] + 1;
                continue;
            }
            ++at;
        }
    }
}

std::size_t matching(const Finder& finder, std::size_t open) {
    return open < finder.m_closes.size() && finder.m_closes[open] != Finder::k_unclosed ? finder.m_closes[open]
                                                                                       : std::string_view::npos;
}

void Finder::give(std::string place, std::size_t expression, bool local) {
    if (place.empty()) {
        return;
    }
    if (Scope* scope = local ? scope_at(expression) : nullptr; scope != nullptr) {
        scope->given.push_back(expression);
    }
    given[std::move(place)].push_back(expression);
}

void Finder::alias(std::string place, std::string held) {
    // A place that holds a part of itself (`node = node.next`) adds nothing.
    if (place.empty() || held.empty() || root_of(place) == root_of(held)) {
        return;
    }
    aliases[std::move(place)].push_back(std::move(held));
}

const Scope* Finder::scope_at(std::size_t at) const {
    auto after = std::ranges::upper_bound(scopes, at, {}, &Scope::begin);
    // A lambda or a macro inside a function: the innermost that holds `at`, looked for a few back.
    for (int step = 0; step < 4 && after != scopes.begin(); ++step) {
        --after;
        if (at < after->end) {
            return &*after;
        }
    }
    return nullptr;
}

Scope* Finder::scope_at(std::size_t at) {
    return const_cast<Scope*>(std::as_const(*this).scope_at(at));
}

std::string Finder::scoped(std::size_t at, std::string key) const {
    const Scope* scope = scope_at(at);
    if (scope == nullptr || key.empty() || !scope->locals.contains(root_of(key))) {
        return key;
    }
    return "@" + std::to_string(scope - scopes.data()) + ":" + key;
}

std::string Finder::place_at(std::size_t at) const {
    return scoped(at, place_key(place_parts(text, at)));
}

std::optional<std::vector<Argument>> Finder::arguments_of(std::size_t at) {
    const std::size_t close = at == 0 ? std::string_view::npos : matching(*this, at - 1);
    if (close == std::string_view::npos || text[close] != ')' || close - at > k_longest_expression || !spend(close - at)) {
        return std::nullopt;
    }
    auto arguments = split_arguments(at, close);
    if (!arguments || object_macros.empty()) {
        return arguments;
    }
    // A macro that stands for a list of arguments is read as the code it becomes.
    std::vector<Argument> expanded;
    for (Argument& argument : *arguments) {
        const auto body = object_macros.find(zarn::text::trim_white_space(argument.text));
        const std::size_t end = body == object_macros.end() ? 0 : line_end(text, body->second);
        auto inner = end == 0 ? std::nullopt : split_arguments(body->second, end);
        if (inner && inner->size() > 1) {
            expanded.insert(expanded.end(), std::make_move_iterator(inner->begin()), std::make_move_iterator(inner->end()));
        } else {
            expanded.push_back(std::move(argument));
        }
    }
    return expanded;
}

// The arguments written between `at` and `end`, split at the commas outside their brackets; none when
// a statement ends among them (a `for (;;)`).
std::optional<std::vector<Argument>> Finder::split_arguments(std::size_t at, std::size_t close) {
    std::vector<Argument> arguments;
    std::size_t argument_begin = at;
    Spans found;
    std::string rest;
    bool statement = false;
    const auto close_argument = [&](std::size_t end) {
        Argument argument{text.substr(argument_begin, end - argument_begin), std::move(found), false};
        argument.only_literals = !argument.literals.empty() && only_literal_dress(rest);
        arguments.push_back(std::move(argument));
        found.clear();
        rest.clear();
    };
    walk_code(
        text, at, close - at,
        [&](const Literal& literal) { found.push_back({literal.content_begin, literal.content_end}); },
        [&](char c, std::size_t where, int depth) {
            if (depth == 0 && c == ',') {
                close_argument(where);
                argument_begin = where + 1;
                return true;
            }
            rest += c;
            statement = statement || c == ';';
            return !statement;
        });
    if (statement) {
        return std::nullopt;  // a `for (;;)`, no call
    }
    close_argument(close);
    return arguments;
}

std::size_t Finder::expression_end(std::size_t at) {
    const std::size_t limit = std::min(text.size(), at + k_longest_expression);
    std::size_t end = at;
    while (end < limit) {
        if (const std::optional<Literal> literal = literal_at(text, end); literal && literal->end > end) {
            end = literal->end;
            continue;
        }
        const char c = text[end];
        if (c == ';' || is_closer(c) || c == ',' || c == '\n' || c == '\r') {
            break;
        }
        // A bracket's inside is passed whole: a nested one is no end of the expression.
        const std::size_t close = is_opener(c) ? matching(*this, end) : std::string_view::npos;
        end = close != std::string_view::npos && close < limit ? close + 1 : end + 1;
    }
    spend(end - at);
    return std::min(end, limit);
}

// A value the flow cannot read to its end (a call the text does not define, a local name given
// nothing) at a credential: every literal given to a place in the function it stands in, and every
// argument of the calls to that function, might reach it.
void Finder::opaque(std::size_t at, std::string_view mark) {
    const Scope* scope = scope_at(at);
    const int index = mark == k_secret_mark ? 0 : 1;
    if (scope == nullptr || !m_opaque[index].insert(static_cast<std::size_t>(scope - scopes.data())).second) {
        return;
    }
    const std::vector<std::size_t> expressions = scope->given;
    for (const std::size_t expression : expressions) {
        mark_value(expression, expression_end(expression), mark);
    }
    const auto callers = calls_of.find(scope->name);
    if (callers == calls_of.end()) {
        return;
    }
    const std::vector<std::size_t> opens = callers->second;
    for (const std::size_t open : opens) {
        for (const Argument& argument : arguments_of(open).value_or(std::vector<Argument>{})) {
            const auto begin = static_cast<std::size_t>(argument.text.data() - text.data());
            mark_value(begin, begin + argument.text.size(), mark);
        }
    }
}

// Whether a place was handed to a call the text does not define other than the one its credential is
// read for: that call may have written it.
bool Finder::written_elsewhere(const std::string& key) const {
    // A member is written with the whole it is part of (`EEPROM.get(0, creds)` fills `creds.word`).
    for (std::string_view place = key; !place.empty();) {
        const auto calls = handed_on.find(place);
        if (calls != handed_on.end() &&
            std::ranges::any_of(calls->second, [&](std::size_t call) { return call != m_credential_call; })) {
            return true;
        }
        const std::size_t last = place.find_last_of(".[");
        place = last == std::string_view::npos ? std::string_view() : place.substr(0, last);
    }
    return false;
}

// Where the value of the expression [at, end) starts: past a condition (`guest ? a : b` is `a` or `b`,
// never `guest`), unless the condition is the value too (`a ?: b`).
std::size_t Finder::past_condition(std::size_t at, std::size_t end) {
    for (std::size_t walk = at; walk < end && spend(1);) {
        if (const std::optional<Literal> literal = literal_at(text, walk); literal && literal->end > walk) {
            walk = literal->end;
            continue;
        }
        const std::size_t close = is_opener(text[walk]) ? matching(*this, walk) : std::string_view::npos;
        if (text[walk] == '?' && skip_blanks(text, walk + 1) < end && text[skip_blanks(text, walk + 1)] != ':') {
            return walk + 1;
        }
        walk = close != std::string_view::npos && close < end ? close + 1 : walk + 1;
    }
    return at;
}

bool Finder::mark_value(std::size_t at, std::size_t end, std::string_view mark) {
    at = past_condition(at, end);
    bool reached = false;
    while (at < end && spend(1)) {
        if (const std::optional<ArrayLiteral> array = array_literal(text, at); array && array->end <= end) {
            spans.push_back({array->contents.begin, array->contents.end, mark});
            reached = true;
            at = array->end;
            continue;
        }
        if (const std::optional<Literal> literal = literal_at(text, at); literal && literal->end > at) {
            const std::string_view content = text.substr(literal->content_begin, literal->content_end - literal->content_begin);
            if (!is_format_only(content)) {
                spans.push_back({literal->content_begin, literal->content_end, mark});
                reached = true;
            }
            at = literal->end;
            continue;
        }
        if (!starts_name(text[at]) || (at > 0 && is_name_character(text[at - 1]))) {
            at = is_name_character(text[at]) ? name_end(text, at) : at + 1;
            continue;
        }
        // A member of what a call returns (`decode(...).c_str()`) is read with the call.
        const std::size_t before = text.find_last_not_of(" \t\r\n", at == 0 ? 0 : at - 1);
        const bool member = at > 0 && before != std::string_view::npos &&
                            (text[before] == '.' || text.substr(0, before + 1).ends_with("->") ||
                             text.substr(0, before + 1).ends_with("::"));
        const std::size_t begin = at;
        std::vector<PlacePart> parts = place_parts(text, at);
        at = parts.back().end;
        if (member) {
            continue;
        }
        const std::size_t open = skip_blanks(text, at);
        if (open >= text.size() || text[open] != '(') {
            const std::string key = scoped(begin, place_key(parts));
            const bool held = mark_place(key, mark);
            if (!held && m_credential_call != std::string_view::npos && written_elsewhere(key)) {
                opaque(begin, mark);
            }
            reached = reached || held;
            continue;
        }
        const std::size_t close = matching(*this, open);
        const std::string function = parts.back().name;
        parts.pop_back();
        if (const std::vector<std::string> functions = called_functions(*this, function); !functions.empty()) {
            // A function the text defines gives what it returns.
            for (const std::string& called : functions) {
                reached = mark_place(called + "()", mark) || reached;
            }
            at = close == std::string_view::npos ? open + 1 : close + 1;
            continue;
        }
        // Any other call's result is made of its arguments, of the place it is called on
        // (`word.c_str()`, `base64::decode(...)`) and of what a place of its name holds (a function
        // object).
        bool read = parts.empty() && mark_place(scoped(begin, function), mark);
        read = (!parts.empty() && mark_place(scoped(begin, place_key(parts)), mark)) || read;
        if (close != std::string_view::npos && close <= end && m_depth < k_deepest_flow) {
            ++m_depth;
            read = mark_value(open + 1, close, mark) || read;
            --m_depth;
            at = close + 1;
        } else {
            read = true;  // read on by this walk
            at = open + 1;
        }
        if (!read && m_credential_call != std::string_view::npos) {
            opaque(begin, mark);
        }
        reached = reached || read;
    }
    return reached;
}

bool Finder::mark_place(const std::string& key, std::string_view mark) {
    const int index = (mark == k_secret_mark ? 0 : 2) + (m_credential_call != std::string_view::npos ? 1 : 0);
    if (key.empty() || key.size() > k_longest_key) {
        return false;
    }
    const auto [marked, fresh] = m_marked[index].try_emplace(key, false);
    if (!fresh || !spend(1)) {
        return marked->second;
    }
    if (m_depth >= k_deepest_flow) {
        m_too_deep = true;
        return false;
    }
    ++m_depth;
    bool reached = false;
    bool found = false;
    for (std::string_view place = key; !place.empty() && !found;) {
        if (const auto expressions = given.find(place); expressions != given.end()) {
            found = true;
            const std::vector<std::size_t> starts = expressions->second;
            for (const std::size_t expression : starts) {
                reached = mark_value(expression, expression_end(expression), mark) || reached;
            }
        }
        if (const auto held = aliases.find(place); held != aliases.end()) {
            found = true;
            const std::vector<std::string> others = held->second;
            for (const std::string& other : others) {
                reached = mark_place(other + std::string(key.substr(place.size())), mark) || reached;
            }
        }
        const std::size_t last = place.find_last_of(".[");
        place = last == std::string_view::npos ? std::string_view() : place.substr(0, last);
    }
    // An object's member given nothing through the object is the member its class's code gives
    // (`creds.word` is the `word` a method of its class sets).
    if (const std::size_t dot = key.find('.'); !found && dot != std::string::npos) {
        reached = mark_place(key.substr(dot + 1), mark);
    }
    --m_depth;
    marked->second = reached;
    return reached;
}

bool Finder::mark_credential(std::size_t begin, std::size_t end, std::string_view mark, std::size_t call) {
    m_credential_call = call;
    const bool reached = mark_value(begin, end, mark);
    m_credential_call = std::string_view::npos;
    return reached;
}

namespace {

// The members of each struct the text defines, in order (`struct Net { const char* ssid; char pass[64]; };`,
// also behind a `typedef`), for its positional initialisers.
std::map<std::string, std::vector<std::string>, std::less<>> struct_members(std::string_view text) {
    static const regex::Regex pattern =
        compile_fixed(R"re(\bstruct\s+([\p{L}_][\p{L}\p{N}_]*)?\s*\{([^{}]{0,4000})\}\s*([\p{L}_][\p{L}\p{N}_]*)?)re");
    std::map<std::string, std::vector<std::string>, std::less<>> found;
    const auto matches = pattern.find_all(text);
    if (!matches) {
        return found;
    }
    for (const regex::Match& match : *matches) {
        std::vector<std::string> members;
        for (const std::string_view declaration : zarn::text::split_all(match.group(2).value_or(""), ';')) {
            const std::string_view trimmed = zarn::text::trim_white_space(declaration);
            const std::string name = declared_name(trimmed);
            if (!trimmed.empty() && trimmed.find('(') == std::string_view::npos && !name.empty()) {
                members.emplace_back(name);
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
std::vector<std::size_t> brace_elements(Finder& finder, std::size_t open) {
    const std::string_view text = finder.text;
    std::vector<std::size_t> elements;
    for (std::size_t at = skip_blanks(text, open + 1); at < text.size() && text[at] != '}';) {
        elements.push_back(at);
        at = finder.expression_end(at);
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
    const std::vector<std::size_t> elements = brace_elements(finder, open);
    for (std::size_t index = 0; index < elements.size(); ++index) {
        const std::size_t at = elements[index];
        if (text[at] == '{') {
            const std::vector<std::size_t> pair = brace_elements(finder, at);
            const std::optional<Literal> key = pair.size() == 2 ? literal_at(text, pair[0]) : std::nullopt;
            if (!members && key && skip_blanks(text, key->end) == finder.expression_end(pair[0])) {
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
    // A template's arguments (`Holder<const char*> h`) say what it holds, not which type it is.
    if (end > 0 && text[end - 1] == '>') {
        std::size_t depth = 0;
        for (std::size_t back = end; back > 0 && end - back < 200; --back) {
            depth += text[back - 1] == '>' ? 1 : 0;
            if (text[back - 1] == '<' && --depth == 0) {
                end = back - 1;
                break;
            }
        }
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
            --end;
        }
    }
    std::size_t begin = end;
    while (begin > 0 && is_name_character(text[begin - 1])) {
        --begin;
    }
    return text.substr(begin, end - begin);
}

// A scope's parameters, each with whether a write to it goes back to its argument: a reference, a
// pointer to what is not const, an array; a macro's always do, as its arguments are pasted in.
void read_parameters(Scope& scope, const std::vector<Argument>& declarations, bool macro) {
    for (const Argument& declaration : declarations) {
        const std::string_view trimmed = zarn::text::trim_white_space(declaration.text);
        const std::string name = declared_name(trimmed);
        const bool by_address = trimmed.find_first_of("&*[") != std::string_view::npos &&
                                trimmed.find("const") == std::string_view::npos;
        scope.parameters.emplace_back(name);
        scope.writes_back.push_back(macro || by_address);
        if (!name.empty()) {
            scope.locals.emplace(name);
        }
    }
}

// The functions the text defines (a call whose parenthesis closes before a body, also a class's method
// and a template; a lambda given a name) and its macros with parameters, each with the position of the
// parenthesis that opens its parameters.
Result<std::set<std::size_t>> find_scopes(Finder& finder) {
    static const regex::Regex macro = compile_fixed(R"re(#[ \t]*define[ \t]+([\p{L}_][\p{L}\p{N}_]*)\()re");
    static const regex::Regex lambda =
        compile_fixed(R"re((?<![\p{L}\p{N}_.>])([\p{L}_][\p{L}\p{N}_]*)\s*=\s*\[[^\]\r\n]{0,80}\]\s*\()re");
    static constexpr std::array<std::string_view, 5> k_qualifiers = {"const", "override", "noexcept", "final", "mutable"};
    const std::string_view text = finder.text;
    std::set<std::size_t> definitions;
    std::vector<std::pair<std::string, std::size_t>> bodies;
    std::vector<std::pair<std::string, std::size_t>> initialised;
    std::set<std::size_t> entries;  // the parentheses of a constructor's member initialisers
    const auto body_after = [&](std::size_t close) {
        std::size_t at = skip_blanks(text, close + 1);
        for (bool skipped = true; skipped;) {
            skipped = false;
            for (const std::string_view word : k_qualifiers) {
                if (text.substr(at).starts_with(word) && !is_name_character(text[std::min(text.size() - 1, at + word.size())])) {
                    at = skip_blanks(text, at + word.size());
                    skipped = true;
                }
            }
        }
        // A trailing return type (`[]() -> const char* {`, `auto f() -> String {`).
        if (text.substr(at, 2) == "->") {
            const std::size_t body = text.find_first_of("{;", at);
            at = body != std::string_view::npos && body - at < 200 ? body : at;
        }
        // A constructor's members, each given its expression: `Creds(...) : ssid(s), word{w} {`.
        std::vector<std::pair<std::string, std::size_t>> members;
        for (bool more = at < text.size() && text[at] == ':' && text.substr(at, 2) != "::"; more;) {
            const std::size_t name = skip_blanks(text, at + 1);
            const std::size_t open = skip_blanks(text, name_end(text, name));
            const std::size_t end = open < text.size() && (text[open] == '(' || text[open] == '{') ? matching(finder, open)
                                                                                                 : std::string_view::npos;
            if (name == open || end == std::string_view::npos) {
                return std::string_view::npos;
            }
            members.emplace_back(std::string(text.substr(name, name_end(text, name) - name)), open + 1);
            entries.insert(open);
            at = skip_blanks(text, end + 1);
            more = at < text.size() && text[at] == ',';
        }
        if (at >= text.size() || text[at] != '{') {
            return std::string_view::npos;
        }
        initialised.insert(initialised.end(), members.begin(), members.end());
        return at;
    };
    const auto define = [&](std::string_view name, std::size_t begin, std::size_t open, std::size_t end, bool is_macro) {
        Scope scope{std::string(name), begin, end, {}, {}, {}, {}};
        read_parameters(scope, finder.arguments_of(open + 1).value_or(std::vector<Argument>{}), is_macro);
        finder.scopes.push_back(std::move(scope));
        finder.calls_of.try_emplace(std::string(name));
        definitions.insert(open);
    };
    for (const regex::Match& call : finder.calls) {
        const std::string_view name = call.group(2).value_or("");
        const std::size_t open = call.end() - 1;
        const std::size_t close = matching(finder, open);
        if (entries.contains(open)) {
            continue;
        }
        const std::size_t body = close == std::string_view::npos || is_statement_word(name) ? close : body_after(close);
        if (body != std::string_view::npos && matching(finder, body) != std::string_view::npos) {
            define(name, call.span(2)->begin, open, matching(finder, body) + 1, false);
        }
    }
    for (const regex::Match& found : ZARN_TRY(lambda.find_all(text))) {
        const std::size_t open = found.end() - 1;
        const std::size_t close = matching(finder, open);
        const std::size_t body = close == std::string_view::npos ? close : body_after(close);
        if (body != std::string_view::npos && matching(finder, body) != std::string_view::npos) {
            define(found.group(1).value_or(""), found.begin(), open, matching(finder, body) + 1, false);
        }
    }
    for (const regex::Match& found : ZARN_TRY(macro.find_all(text))) {
        const std::size_t open = found.end() - 1;
        const std::size_t close = matching(finder, open);
        if (close == std::string_view::npos || text.find_first_of("\r\n", open) < close) {
            continue;
        }
        // The body runs to the line's end, on across lines that end in a backslash.
        std::size_t end = line_end(text, close);
        while (end > 0 && end < text.size() && text[end - 1] == '\\') {
            end = line_end(text, skip_blanks(text, end));
        }
        define(found.group(1).value_or(""), found.begin(), open, end, true);
        bodies.emplace_back(std::string(found.group(1).value_or("")) + "()", skip_blanks(text, close + 1));
    }
    std::ranges::sort(finder.scopes, {}, &Scope::begin);
    // What a macro is used as is its body.
    for (auto& [result, body] : bodies) {
        finder.give(std::move(result), body);
    }
    for (auto& [member, expression] : initialised) {
        finder.give(std::move(member), expression);
    }
    return definitions;
}

// Whether the argument written at [begin, end) is a place and nothing else (`home`, `cfg.pass`).
// Where the place an argument names starts, past an address-of or a dereference (`&home`, `*pw`).
std::size_t place_start(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == '&' || text[at] == '*')) {
        at = skip_blanks(text, at + 1);
    }
    return at;
}

bool is_bare_place(std::string_view text, std::size_t begin, std::size_t end) {
    const std::vector<PlacePart> parts = place_parts(text, place_start(text, begin));
    return !parts.empty() && skip_blanks(text, parts.back().end) >= end;
}

// The arguments of a call the text does not define: a place among them may be written by it, and a
// method may keep them in the object it is called on (`prefs.putString("k", "...")`, read back by
// `prefs.getString("k")`).
void hand_on(Finder& finder, const regex::Match& call, const std::vector<Argument>& arguments) {
    const std::string_view text = finder.text;
    const std::string_view receiver = zarn::text::trim_white_space(call.group(1).value_or(""));
    std::string object;
    if (!receiver.empty() && !receiver.ends_with("::")) {
        object = finder.place_at(call.span(1)->begin);
        object.resize(std::min(object.rfind('.'), object.size()));  // the method's own name
    }
    for (const Argument& argument : arguments) {
        const auto begin = static_cast<std::size_t>(argument.text.data() - text.data());
        const std::size_t start = skip_blanks(text, begin);
        if (is_bare_place(text, start, begin + argument.text.size())) {
            finder.handed_on[finder.place_at(place_start(text, start))].push_back(call.end());
        }
        if (!object.empty() && start < begin + argument.text.size()) {
            finder.give(object, start, false);
        }
    }
}

// Each argument of every call to a function or macro the text defines goes to that parameter of each
// definition by its name (overloads and templates alike); an argument that is a place is held as the
// parameter, members too, and takes back what a reference or a macro writes to it.
void give_arguments(Finder& finder, const std::set<std::size_t>& definitions) {
    const std::string_view text = finder.text;
    for (const regex::Match& call : finder.calls) {
        if (definitions.contains(call.end() - 1)) {
            continue;
        }
        std::vector<std::string> functions = called_functions(finder, call.group(2).value_or(""));
        const auto arguments = finder.arguments_of(call.end());
        if (!arguments) {
            continue;
        }
        // An object declared with arguments (`Creds creds("Home", "...")`) calls its constructor.
        if (const std::string_view type = type_before(text, call.begin());
            functions.empty() && call.group(1).value_or("").empty() && finder.calls_of.contains(type)) {
            functions.emplace_back(type);
        }
        if (functions.empty()) {
            hand_on(finder, call, *arguments);
            continue;
        }
        for (const std::string& function : functions) {
            finder.calls_of[function].push_back(call.end());
            for (std::size_t index = 0; index < finder.scopes.size(); ++index) {
                const Scope& scope = finder.scopes[index];
                if (scope.name != function) {
                    continue;
                }
                for (std::size_t at = 0; at < arguments->size() && at < scope.parameters.size(); ++at) {
                    const std::string parameter = "@" + std::to_string(index) + ":" + scope.parameters[at];
                    const auto begin = static_cast<std::size_t>((*arguments)[at].text.data() - text.data());
                    const std::size_t start = skip_blanks(text, begin);
                    if (!is_bare_place(text, start, begin + (*arguments)[at].text.size())) {
                        finder.give(parameter, start);
                        continue;
                    }
                    const std::string argument = finder.place_at(place_start(text, start));
                    finder.alias(parameter, argument);
                    if (scope.writes_back[at]) {
                        finder.alias(argument, parameter);
                    }
                }
            }
        }
    }
}

}  // namespace

// Where literals flow, gathered before any rule asks: the functions and macros the text defines,
// assignments and `+=` (a declaration's initialiser, element by element as well; a declaration inside
// a function names its own place), `#define`, the calls that write their destination (the C library's
// copies and formats write their first argument; `concat`, `append` and `assign` the string they are
// called on), the arguments of every call to a function the text defines, and its `return`s.
Result<void> find_flows(Finder& finder) {
    static const regex::Regex assignment = compile_fixed(
        R"re((?<![\p{L}\p{N}_.>:])([\p{L}_][\p{L}\p{N}_]*(?:\s*(?:\.|->|::)\s*[\p{L}_][\p{L}\p{N}_]*|\s*\[[^\]\r\n]{0,80}\])*)(?:[ \t]+[A-Z][A-Z0-9_]{2,})?\s*(\+?=(?!=)|(?=\{)))re");
    static const regex::Regex defined = compile_fixed(R"re(#[ \t]*define[ \t]+([\p{L}_][\p{L}\p{N}_]*)[ \t]+)re");
    static const regex::Regex returned = compile_fixed(R"re((?<![\p{L}\p{N}_])return\b[ \t]*)re");
    static const regex::Regex pointer = compile_fixed(
        R"re(\(\s*\*\s*([\p{L}_][\p{L}\p{N}_]*)\s*\)\s*\([^()]{0,200}\)\s*=\s*)re");
    static const regex::Regex writes_first = compile_fixed(R"re(^(?:str[nl]?(?:cpy|cat)|mem(?:cpy|move)|v?sn?printf)(?:_P)?$)re");
    static constexpr std::array<std::string_view, 3> k_writes_receiver = {"concat", "append", "assign"};
    static constexpr std::array<std::string_view, 9> k_not_types = {"struct", "class", "union", "enum", "namespace",
                                                                    "return", "else", "do", "try"};
    const std::string_view text = finder.text;
    for (const regex::Match& match : ZARN_TRY(defined.find_all(text))) {
        finder.object_macros.emplace(match.group(1).value_or(""), match.end());
    }
    const std::set<std::size_t> definitions = ZARN_TRY(find_scopes(finder));
    const auto members = struct_members(text);
    for (const regex::Match& match : ZARN_TRY(assignment.find_all(text))) {
        const auto& written = match.span(1);
        if (finder.literals.inside_prose(written->begin, written->end)) {
            continue;
        }
        const std::string_view type = type_before(text, written->begin);
        const bool declares = !type.empty() && std::ranges::find(k_not_types, type) == k_not_types.end();
        const bool braced = match.group(2).value_or("").empty();
        if (braced && !declares) {
            continue;
        }
        const std::vector<PlacePart> parts = place_parts(text, written->begin);
        if (Scope* scope = finder.scope_at(written->begin); scope != nullptr && declares) {
            scope->locals.insert(parts.front().name);
        }
        const std::string place = finder.place_at(written->begin);
        const std::size_t value = skip_blanks(text, match.end());
        finder.give(place, value);
        if (is_bare_place(text, value, finder.expression_end(value))) {
            // `Net copy = home`: its members too; a reference or a pointer to what is not const
            // (`String& w = word`, `char* p = buf`) also writes back.
            const std::string held = finder.place_at(place_start(text, value));
            finder.alias(place, held);
            const std::size_t type_end = static_cast<std::size_t>(type.data() - text.data()) + type.size();
            const std::size_t statement = text.find_last_of(";{}\n", type_end == 0 ? 0 : type_end - 1);
            const std::string_view declaration = text.substr(statement + 1, written->begin - statement - 1);
            if (declares && text.substr(type_end, written->begin - type_end).find_first_of("&*") != std::string_view::npos &&
                declaration.find("const") == std::string_view::npos) {
                finder.alias(held, place);
            }
        }
        if (value < text.size() && text[value] == '{') {
            const auto found = members.find(type);
            give_elements(finder, place, value, found == members.end() ? nullptr : &found->second);
        }
    }
    for (const regex::Match& match : ZARN_TRY(pointer.find_all(text))) {
        finder.give(std::string(match.group(1).value_or("")), match.end());
    }
    for (const regex::Match& match : ZARN_TRY(defined.find_all(text))) {
        finder.give(std::string(match.group(1).value_or("")), match.end());
    }
    for (const regex::Match& match : ZARN_TRY(returned.find_all(text))) {
        if (const Scope* scope = finder.scope_at(match.begin()); scope != nullptr) {
            finder.give(scope->name + "()", match.end());
        }
    }
    for (const regex::Match& match : finder.calls) {
        const std::string_view receiver = match.group(1).value_or("");
        const std::string_view function = match.group(2).value_or("");
        const bool to_receiver = !receiver.empty() && std::ranges::find(k_writes_receiver, function) != k_writes_receiver.end();
        if (!to_receiver && !ZARN_TRY(writes_first.search(function)).has_value()) {
            continue;
        }
        const auto arguments = finder.arguments_of(match.end());
        if (!arguments || arguments->empty()) {
            continue;
        }
        const auto start_of = [&](const Argument& argument) {
            return skip_blanks(text, static_cast<std::size_t>(argument.text.data() - text.data()));
        };
        const std::size_t written = to_receiver ? match.span(1)->begin : start_of(arguments->front());
        std::string place = finder.place_at(written);
        if (to_receiver) {
            place.resize(std::min(place.rfind('.'), place.size()));  // the method's own name
        }
        for (std::size_t index = to_receiver ? 0 : 1; index < arguments->size(); ++index) {
            finder.give(place, start_of((*arguments)[index]));
        }
    }
    give_arguments(finder, definitions);
    return {};
}

// A place named for a secret (`passwords`, `cred.pass`, `creds["password"]`, a parameter `pass`, the
// result of `getPassword()`): whatever it was given is a secret.
void find_secret_places(Finder& finder) {
    std::vector<std::string> places;
    for (const auto& entry : finder.given) {
        places.push_back(entry.first);
    }
    for (const auto& entry : finder.aliases) {
        places.push_back(entry.first);
    }
    for (const std::string& place : places) {
        const std::size_t last = place.find_last_of(".[");
        std::string_view name = last == std::string::npos ? std::string_view(place) : std::string_view(place).substr(last + 1);
        if (name.ends_with(']')) {
            name.remove_suffix(1);
        }
        if (names_a_secret(name)) {
            finder.mark_place(place, k_secret_mark);
        }
    }
}

}  // namespace zarn::app::privacy
