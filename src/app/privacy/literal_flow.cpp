#include "app/privacy/literal_flow.hpp"

#include <algorithm>
#include <array>
#include <cctype>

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
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        }
        ++at;
    }
    return std::string_view::npos;
}

bool is_closer(char c) {
    return c == ')' || c == ']' || c == '}';
}

std::size_t expression_end(std::string_view text, std::size_t at) {
    constexpr std::size_t k_longest_expression = 4096;
    const std::size_t end = walk_code(
        text, at, k_longest_expression, [](const Literal&) {},
        [](char c, std::size_t, int depth) {
            return c != ';' && (depth != 0 || (!is_closer(c) && c != ',' && c != '\n' && c != '\r'));
        });
    return std::min({end, at + k_longest_expression, text.size()});
}

}  // namespace

// Every call written in a text (`WiFi.begin(`, `strcpy(`): its receiver, if any, and its function.
Result<std::vector<regex::Match>> calls_in(std::string_view text) {
    static const regex::Regex pattern = compile_fixed(
        R"re((?<![\p{L}\p{N}_])((?:[\p{L}_][\p{L}\p{N}_]*(?:\[[^\]\r\n]{0,40}\])?\s*(?:\.|->|::)\s*)*)([\p{L}_][\p{L}\p{N}_]*)\s*\()re");
    return pattern.find_all(text);
}

Spans Finder::value_of(std::size_t begin, std::size_t end) const {
    Seen seen;
    return value_of(begin, end, seen);
}

Spans Finder::value_of_place(std::string_view key) const {
    Seen seen;
    return value_of_place(key, seen);
}

Spans Finder::value_of(std::size_t at, std::size_t end, Seen& seen) const {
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
Spans Finder::value_of_place(std::string_view key, Seen& seen) const {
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

namespace {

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

}  // namespace

// The arguments of the call whose parenthesis opens before `at`; none when the call does not close
// within a statement of reasonable length.
std::optional<std::vector<Argument>> call_arguments(std::string_view text, std::size_t at) {
    constexpr std::size_t k_longest_call = 4096;
    std::vector<Argument> arguments;
    std::size_t argument_begin = at;
    Spans literals;
    std::string rest;
    bool closed = false;
    const auto close_argument = [&](std::size_t end) {
        Argument argument{text.substr(argument_begin, end - argument_begin), std::move(literals), false};
        argument.only_literals = !argument.literals.empty() && only_literal_dress(rest);
        arguments.push_back(std::move(argument));
        literals.clear();
        rest.clear();
    };
    walk_code(
        text, at, k_longest_call,
        [&](const Literal& literal) { literals.push_back({literal.content_begin, literal.content_end}); },
        [&](char c, std::size_t where, int depth) {
            if (depth == 0 && is_closer(c)) {
                closed = c == ')';
                if (closed) {
                    close_argument(where);
                }
                return false;
            }
            if (depth == 0 && c == ',') {
                close_argument(where);
                argument_begin = where + 1;
                return true;
            }
            rest += c;
            return c != ';';
        });
    return closed ? std::optional(std::move(arguments)) : std::nullopt;
}

namespace {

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

}  // namespace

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

}  // namespace zarn::app::privacy
