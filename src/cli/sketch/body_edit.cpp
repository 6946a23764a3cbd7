#include "cli/sketch/body_edit.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "base/text/utf8.hpp"
#include "cli/sketch/sketch.hpp"

namespace zarn::cli::sketch {

namespace {

// How many unchanged lines after an edit are taken in to end the function it began, and how long the edit may be
// to take any in.
constexpr std::size_t k_max_lines_taken_in = 200;

// A directive that can change what the compiler or ctags sees beyond its own line: all but an include, a
// line marker, a pragma and a #define of a value without braces on one line.
bool is_doubtful_directive(std::string_view line) {
    std::string_view rest = text::trim_white_space(line);
    if (!rest.starts_with('#')) {
        return false;
    }
    rest = text::trim_white_space(rest.substr(1));
    if (rest.ends_with('\\')) {
        return true;
    }
    // Conditionals are read apart (`conditionals_keep_braces`).
    for (const std::string_view harmless : {"include", "line", "pragma", "if", "el", "endif"}) {
        if (rest.starts_with(harmless)) {
            return false;
        }
    }
    return !rest.starts_with("define") || rest.find_first_of("{}") != std::string_view::npos;
}

// Whether no conditional holds a brace, as a sketch's choice of headers or of a board's one call does: then
// the braces count as they stand whichever way the conditionals go. The edited lines hold no directive, so
// the conditionals go the way they went for the last build.
bool conditionals_keep_braces(const std::vector<std::string_view>& lines) {
    int open = 0;
    for (const std::string_view line : lines) {
        const std::string_view code = text::trim_white_space(line);
        if (code.starts_with('#')) {
            const std::string_view directive = text::trim_white_space(code.substr(1));
            if ((directive.starts_with("if") || directive.starts_with("el")) &&
                (directive.find("__LINE__") != std::string_view::npos ||
                 directive.find("__COUNTER__") != std::string_view::npos)) {
                return false;  // goes another way on moved lines
            }
            if (directive.starts_with("if")) {
                ++open;
            } else if (directive.starts_with("endif")) {
                if (--open < 0) {
                    return false;
                }
            } else if (directive.starts_with("el") && open == 0) {
                return false;
            }
        } else if (open > 0 && code.substr(0, code.find("//")).find_first_of("{}") != std::string_view::npos) {
            return false;
        }
    }
    return open == 0;
}

// How deep the text before `end_line` leaves the braces, whether the outermost one open is a function
// body, and the last code it leaves at the top level; none where the text gives a doubt (a raw string, a
// comment or literal left open, a line ending in a backslash).
struct Nesting {
    int depth = 0;
    bool in_function = false;
    char last_code = '\0';     // the last character outside comments and blanks at depth 0
    std::size_t item_line = 0;  // where the top-level declaration or definition it leaves open began
};

// Whether the edited lines, entered at `depth` inside a function body, stay inside it and leave it as deep
// as they found it, with nothing in them that needs a lexer to read.
bool stays_inside(const std::vector<std::string_view>& lines, std::size_t first, std::size_t end, int depth) {
    int braces = depth;
    int parentheses = 0;
    for (std::size_t index = first; index < end; ++index) {
        std::string_view line = lines[index];
        if (line.find_first_of("#\"'\\") != std::string_view::npos || line.find("/*") != std::string_view::npos ||
            line.find("*/") != std::string_view::npos) {
            return false;
        }
        line = line.substr(0, line.find("//"));
        for (const char c : line) {
            braces += c == '{' ? 1 : c == '}' ? -1 : 0;
            parentheses += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (braces < 1 || parentheses < 0) {
                return false;
            }
        }
    }
    return braces == depth && parentheses == 0;
}

// Whether the edited lines, entered at the top level where a declaration may start, are whole declarations
// that can neither define, declare nor take the address of a function (nothing ctags makes a prototype of,
// nor a line that moves where the prototypes go), or only blanks and line comments.
bool declares_no_function(const std::vector<std::string_view>& lines, std::size_t first, std::size_t end) {
    char last_code = '\0';
    for (std::size_t index = first; index < end; ++index) {
        std::string_view line = lines[index];
        if (!line.ends_with('\n') || line.find_first_of("#\"'\\") != std::string_view::npos ||
            line.find("/*") != std::string_view::npos || line.find("*/") != std::string_view::npos) {
            return false;
        }
        line = line.substr(0, line.find("//"));
        if (line.find_first_of("(){}&") != std::string_view::npos) {
            return false;
        }
        for (const char c : line) {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                last_code = c;
            }
        }
    }
    return last_code == '\0' || last_code == ';';
}

// The texts hold none of the doubts every edit's answer shares: a doubtful directive, a conditional that holds a
// brace.
bool texts_give_no_doubt(const std::vector<std::string_view>& old_lines, const std::vector<std::string_view>& new_lines) {
    return std::ranges::none_of(old_lines, is_doubtful_directive) && std::ranges::none_of(new_lines, is_doubtful_directive) &&
           conditionals_keep_braces(old_lines) && conditionals_keep_braces(new_lines);
}

// How many lines the texts share at their start, and at their end after those.
std::pair<std::size_t, std::size_t> shared_lines(const std::vector<std::string_view>& old_lines,
                                                 const std::vector<std::string_view>& new_lines) {
    std::size_t prefix = 0;
    while (prefix < old_lines.size() && prefix < new_lines.size() && old_lines[prefix] == new_lines[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < old_lines.size() - prefix && suffix < new_lines.size() - prefix &&
           old_lines[old_lines.size() - 1 - suffix] == new_lines[new_lines.size() - 1 - suffix]) {
        ++suffix;
    }
    return {prefix, suffix};
}

bool is_word_char(char c) {
    return text::is_ascii_alphanumeric(c) || c == '_';
}

// Calls `code(index, c)` for every character of the lines [first, end) outside comments and literals (a
// literal is one '"' or '\''), and `word(index, w)` for every word; directive lines are left out. False where
// the text gives a doubt: a raw string, a literal left open, a line ending in a backslash, a comment left open.
template <typename Code, typename Word>
bool scan_code(const std::vector<std::string_view>& lines, std::size_t first, std::size_t end, Code code, Word word) {
    bool in_block_comment = false;
    for (std::size_t index = first; index < end; ++index) {
        std::string_view line = lines[index];
        if (line.ends_with('\n')) {
            line.remove_suffix(1);
        }
        if (!in_block_comment && text::trim_white_space(line).starts_with('#')) {
            continue;
        }
        if (line.ends_with('\\')) {
            return false;
        }
        std::size_t word_start = std::string_view::npos;
        for (std::size_t at = 0; at <= line.size(); ++at) {
            const char c = at < line.size() ? line[at] : '\n';
            const char next = at + 1 < line.size() ? line[at + 1] : '\0';
            if (!in_block_comment && is_word_char(c)) {
                word_start = word_start == std::string_view::npos ? at : word_start;
                if (c == 'R' && next == '"') {
                    return false;
                }
                code(index, c);
                continue;
            }
            if (word_start != std::string_view::npos) {
                if (line[word_start] < '0' || line[word_start] > '9') {
                    word(index, line.substr(word_start, at - word_start));
                }
                word_start = std::string_view::npos;
            }
            if (in_block_comment) {
                if (c == '*' && next == '/') {
                    in_block_comment = false;
                    ++at;
                }
                continue;
            }
            if (c == '/' && next == '/') {
                break;
            }
            if (c == '/' && next == '*') {
                in_block_comment = true;
                ++at;
                continue;
            }
            if (c == '"' || c == '\'') {
                std::size_t close = at + 1;
                while (close < line.size() && line[close] != c) {
                    close += line[close] == '\\' ? 2 : 1;
                }
                if (close >= line.size()) {
                    return false;
                }
                at = close;
            }
            if (c != ' ' && c != '\t' && c != '\n') {
                code(index, c);
            }
        }
    }
    return !in_block_comment;
}

// The `Nesting` of the lines before `end_line`.
std::optional<Nesting> nesting_before(const std::vector<std::string_view>& lines, std::size_t end_line) {
    Nesting nesting;
    bool closed_too_often = false;
    bool item_open = false;
    const auto code = [&nesting, &closed_too_often, &item_open](std::size_t index, char c) {
        if (nesting.depth == 0 && !item_open && c != ';') {
            nesting.item_line = index;
            item_open = true;
        }
        if (c == '{') {
            if (nesting.depth == 0) {
                nesting.in_function = nesting.last_code == ')';
            }
            ++nesting.depth;
        } else if (c == '}') {
            closed_too_often = closed_too_often || --nesting.depth < 0;
        }
        if (nesting.depth == 0) {
            nesting.last_code = c;
            item_open = item_open && c != ';' && c != '}';
        }
    };
    if (!scan_code(lines, 0, end_line, code, [](std::size_t, std::string_view) {}) || closed_too_often) {
        return std::nullopt;
    }
    return nesting;
}

// What a run of whole top-level definitions and declarations names: see `function_edit`.
struct WholeItems {
    std::vector<std::string> names;
    std::set<std::string, std::less<>> words;
    bool defines_function = false;
    bool left_open = false;  // the last item goes on after the lines, without a doubt so far
    // The line of each function's head, while every item begins a line and every head is on one line.
    std::optional<std::vector<std::size_t>> head_lines = std::vector<std::size_t>();
};

// A line that ctags reads beyond a body as the preprocessor leaves it: no tab, no run of blanks after the indent.
bool spaced_as_preprocessed(std::string_view line) {
    const std::string_view code = text::trim_white_space(line);
    return line.find('\t') == std::string_view::npos && code.find("  ") == std::string_view::npos;
}

// Whether every block comment of the line ends on it, as the app's markers of blocks do: the preprocessor
// keeps such a comment as it stands.
bool comments_close_on_their_line(std::string_view line) {
    for (std::size_t from = 0;;) {
        const std::size_t open = line.find("/*", from);
        const std::size_t stray = line.find("*/", from);
        if (open == std::string_view::npos || stray < open) {
            return stray == std::string_view::npos;
        }
        const std::size_t close = line.find("*/", open + 2);
        if (close == std::string_view::npos) {
            return false;
        }
        from = close + 2;
    }
}

std::optional<WholeItems> whole_items(const std::vector<std::string_view>& lines, std::size_t first, std::size_t end) {
    WholeItems items;
    std::vector<std::vector<std::string_view>> line_words(end - first);
    int depth = 0;
    int parentheses = 0;
    std::optional<std::size_t> item_start;
    bool has_parenthesis = false;
    bool has_ampersand = false;
    bool has_assignment = false;
    bool doubt = false;
    char last_code = '\0';
    std::string_view last_word;
    std::string name;
    // The lines from an item's start to its body's "{" or its ";": their words are known once all are read.
    std::vector<bool> beyond_bodies(end - first, false);
    const auto read_beyond_bodies = [&](std::size_t from, std::size_t to) {
        std::fill(beyond_bodies.begin() + static_cast<std::ptrdiff_t>(from - first),
                  beyond_bodies.begin() + static_cast<std::ptrdiff_t>(to - first + 1), true);
    };
    std::optional<std::size_t> previous_code_line;
    const auto code = [&](std::size_t index, char c) {
        const std::optional<std::size_t> line_before = std::exchange(previous_code_line, index);
        if (depth > 0) {
            depth += c == '{' ? 1 : c == '}' ? -1 : 0;
            if (depth == 0) {
                item_start.reset();
                last_code = '}';
            }
            return;
        }
        if (!item_start) {
            item_start = index;
            has_parenthesis = has_ampersand = has_assignment = false;
            if (line_before == index) {
                items.head_lines.reset();
            }
        }
        if (c == '(') {
            if (parentheses == 0 && !has_parenthesis) {
                name = last_word;
            }
            ++parentheses;
            has_parenthesis = true;
        } else if (c == ')') {
            doubt = doubt || --parentheses < 0;
        } else if (c == '=' && parentheses == 0) {
            has_assignment = true;
        } else if (c == '&') {
            has_ampersand = true;
        } else if (c == '{') {
            doubt = doubt || parentheses != 0 || last_code != ')' || has_assignment || name.empty();
            items.names.push_back(name);
            items.defines_function = true;
            if (items.head_lines && *item_start == index) {
                items.head_lines->push_back(index);
            } else {
                items.head_lines.reset();
            }
            read_beyond_bodies(*item_start, index);
            depth = 1;
        } else if (c == '}') {
            doubt = true;
        } else if (c == ';') {
            doubt = doubt || parentheses != 0 || has_parenthesis || has_ampersand;
            read_beyond_bodies(*item_start, index);
            item_start.reset();
        }
        last_code = c;
    };
    const auto word = [&](std::size_t index, std::string_view w) {
        last_word = w;
        line_words[index - first].push_back(w);
    };
    for (std::size_t index = first; index < end; ++index) {
        const std::string_view line = lines[index];
        if (!line.ends_with('\n') || line.find_first_of("#\\\r") != std::string_view::npos ||
            !comments_close_on_their_line(line)) {
            return std::nullopt;
        }
    }
    if (!scan_code(lines, first, end, code, word) || doubt) {
        return std::nullopt;
    }
    if (depth != 0 || item_start) {
        items.left_open = true;
        return items;
    }
    for (std::size_t index = first; index < end; ++index) {
        if (beyond_bodies[index - first]) {
            if (!spaced_as_preprocessed(lines[index])) {
                return std::nullopt;
            }
            items.words.insert(line_words[index - first].begin(), line_words[index - first].end());
        }
    }
    return items;
}

// The words of the code on the lines before `end` when it is whole top-level declarations of no function: see
// `FunctionEdit::words_before`.
std::optional<std::set<std::string, std::less<>>> words_of_declarations(
    const std::vector<std::string_view>& lines, std::size_t end) {
    std::set<std::string, std::less<>> words;
    char last_code = '\0';
    bool doubt = false;
    const auto code = [&](std::size_t index, char c) {
        last_code = c;
        doubt = doubt || lines[index].find_first_of("(){}&") != std::string_view::npos;
    };
    const auto word = [&words](std::size_t, std::string_view w) { words.emplace(w); };
    if (!scan_code(lines, 0, end, code, word) || doubt || (last_code != '\0' && last_code != ';')) {
        return std::nullopt;
    }
    return words;
}

bool is_identifier(std::string_view word) {
    return !word.empty() && (word.front() < '0' || word.front() > '9') && std::ranges::all_of(word, is_word_char);
}

// The words of C++ that ctags reads apart when they stand where a function's type does.
bool is_keyword(std::string_view word) {
    static constexpr std::array<std::string_view, 92> k_keywords{
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
        "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
        "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
        "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
        "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
        "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
        "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
        "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
        "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq"};
    return std::ranges::find(k_keywords, word) != k_keywords.end();
}

// The built-in types ctags joins into one return type ("unsigned long long").
bool is_builtin_type(std::string_view word) {
    static constexpr std::array<std::string_view, 10> k_types{"void",  "bool",  "char",   "short",  "int",
                                                              "long",  "float", "double", "signed", "unsigned"};
    return std::ranges::find(k_types, word) != k_types.end();
}

// The head of the function whose body opens on `line` (see `FunctionEdit::heads`), or none.
std::optional<FunctionHead> plain_head(std::string_view line, std::size_t index) {
    const std::string_view head = text::trim_white_space(line.substr(0, line.find('{')));
    const std::size_t open = head.find('(');
    if (!head.ends_with(')') || open == std::string_view::npos || head.find_first_of("()", open + 1) != head.size() - 1) {
        return std::nullopt;
    }
    const std::string_view parameters = head.substr(open + 1, head.size() - open - 2);
    const auto plain_parameter_char = [](char c) { return is_word_char(c) || std::string_view(" ,*&[].=-+").contains(c); };
    if (!std::ranges::all_of(parameters, plain_parameter_char)) {
        return std::nullopt;
    }
    std::vector<std::string_view> words;
    for (std::string_view rest = head.substr(0, open); !rest.empty();) {
        const std::size_t blank = rest.find(' ');
        words.push_back(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        if (!is_identifier(words.back()) || (blank != std::string_view::npos && rest.empty())) {
            return std::nullopt;
        }
    }
    // "static" and "inline", in either order, are no part of the type.
    auto type = words.begin();
    while (type != words.end() && (*type == "static" || *type == "inline") && std::find(words.begin(), type, *type) == type) {
        ++type;
    }
    if (words.size() < 2 || type >= words.end() - 1 || is_keyword(words.back())) {
        return std::nullopt;
    }
    const bool builtin = std::all_of(type, words.end() - 1, is_builtin_type);
    if (!builtin && (words.end() - 1 - type != 1 || is_keyword(*type))) {
        return std::nullopt;
    }
    FunctionHead result{index, std::string(words.back()), "", "(" + std::string(parameters) + ")"};
    for (auto word = type; word != words.end() - 1; ++word) {
        result.return_type += (word == type ? "" : " ") + std::string(*word);
    }
    return result;
}

// The heads of the functions on `head_lines`, when every one is plain.
std::optional<std::vector<FunctionHead>> plain_heads(const std::vector<std::string_view>& lines,
                                                     const std::vector<std::size_t>& head_lines) {
    std::vector<FunctionHead> heads;
    for (const std::size_t index : head_lines) {
        std::optional<FunctionHead> head = plain_head(lines[index], index);
        if (!head) {
            return std::nullopt;
        }
        heads.push_back(std::move(*head));
    }
    return heads;
}

}  // namespace

bool edit_keeps_prototypes(std::string_view previous, std::string_view current) {
    const std::vector<std::string_view> old_lines = text_lines(previous);
    const std::vector<std::string_view> new_lines = text_lines(current);
    if (!texts_give_no_doubt(old_lines, new_lines)) {
        return false;
    }
    const auto [prefix, suffix] = shared_lines(old_lines, new_lines);
    const std::optional<Nesting> nesting = nesting_before(old_lines, prefix);
    if (!nesting) {
        return false;
    }
    if (nesting->depth == 0) {
        // Between two declarations: after the start, a ";" or a "}".
        const char last = nesting->last_code;
        return (last == '\0' || last == ';' || last == '}') &&
               declares_no_function(old_lines, prefix, old_lines.size() - suffix) &&
               declares_no_function(new_lines, prefix, new_lines.size() - suffix);
    }
    // A last line without its line feed would join the next text: the edit must end before it.
    const bool ends_in_line = suffix > 0;
    return nesting->in_function && ends_in_line &&
           stays_inside(old_lines, prefix, old_lines.size() - suffix, nesting->depth) &&
           stays_inside(new_lines, prefix, new_lines.size() - suffix, nesting->depth);
}


std::optional<FunctionEdit> function_edit(std::string_view previous, std::string_view current) {
    const std::vector<std::string_view> old_lines = text_lines(previous);
    const std::vector<std::string_view> new_lines = text_lines(current);
    if (!texts_give_no_doubt(old_lines, new_lines)) {
        return std::nullopt;
    }
    auto [prefix, suffix] = shared_lines(old_lines, new_lines);
    std::optional<Nesting> nesting = nesting_before(old_lines, prefix);
    // An edit that begins in a function's body, as a call of the function it adds, takes in that whole function.
    if (nesting && nesting->depth > 0 && nesting->in_function) {
        prefix = nesting->item_line;
        nesting = nesting_before(old_lines, prefix);
    }
    if (!nesting || nesting->depth != 0 ||
        (nesting->last_code != '\0' && nesting->last_code != ';' && nesting->last_code != '}')) {
        return std::nullopt;
    }
    // An edit of a function's first lines takes in the rest of it: the lines up to its end are the same. Each
    // line taken in reads the edit again, so only a short edit takes any in.
    const std::size_t lines_taken_in =
        std::max(old_lines.size(), new_lines.size()) - suffix - prefix > k_max_lines_taken_in ? 0 : std::min(suffix, k_max_lines_taken_in);
    std::optional<WholeItems> removed;
    std::optional<WholeItems> added;
    FunctionEdit edit;
    edit.first = prefix;
    for (std::size_t shared = 0; shared <= lines_taken_in; ++shared) {
        edit.previous_end = old_lines.size() - suffix + shared;
        edit.current_end = new_lines.size() - suffix + shared;
        removed = whole_items(old_lines, prefix, edit.previous_end);
        added = whole_items(new_lines, prefix, edit.current_end);
        if (!removed || !added || (!removed->left_open && !added->left_open)) {
            break;
        }
    }
    if (!removed || !added || removed->left_open || added->left_open ||
        (!removed->defines_function && !added->defines_function)) {
        return std::nullopt;
    }
    edit.names = removed->names;
    edit.names.insert(edit.names.end(), added->names.begin(), added->names.end());
    edit.words = added->words;
    if (added->head_lines) {
        edit.heads = plain_heads(new_lines, *added->head_lines);
    }
    // Whether the top level outside the edit, the same before and after it, names a function the edit defines.
    const std::set<std::string_view> names(edit.names.begin(), edit.names.end());
    bool named_outside = false;
    int depth = 0;
    const auto code = [&](std::size_t, char c) { depth += c == '{' ? 1 : c == '}' ? -1 : 0; };
    const auto word = [&](std::size_t, std::string_view w) { named_outside = named_outside || (depth == 0 && names.contains(w)); };
    if (!scan_code(new_lines, 0, prefix, code, word) || depth != 0 ||
        !scan_code(new_lines, edit.current_end, new_lines.size(), code, word) || depth != 0 || named_outside) {
        return std::nullopt;
    }
    edit.words_before = words_of_declarations(new_lines, prefix);
    return edit;
}

bool defines_any(std::string_view text, const std::set<std::string, std::less<>>& names) {
    // Only a line's first "#" may begin a directive: each line is read once, however many it holds.
    for (std::size_t hash = text.find('#'); hash != std::string_view::npos;) {
        const std::size_t line_start = text.rfind('\n', hash) + 1;  // npos + 1: the first line
        const std::size_t line_end = std::min(text.find('\n', hash), text.size());
        const std::string_view before = text.substr(line_start, hash - line_start);
        std::string_view rest = text.substr(hash + 1, line_end - hash - 1);
        hash = text.find('#', line_end);
        if (!text::trim_white_space(before).empty()) {
            continue;
        }
        rest = text::trim_white_space(rest);
        if (!rest.starts_with("define")) {
            continue;
        }
        rest = text::trim_white_space(rest.substr(6));
        std::size_t end = 0;
        while (end < rest.size() && is_word_char(rest[end])) {
            ++end;
        }
        if (end > 0 && names.contains(rest.substr(0, end))) {
            return true;
        }
    }
    return false;
}

bool may_be_builtin_macro(std::string_view word) {
    return word.starts_with('_') || std::ranges::none_of(word, [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace zarn::cli::sketch
