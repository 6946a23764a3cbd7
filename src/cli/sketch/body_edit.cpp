#include "cli/sketch/body_edit.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text/utf8.hpp"
#include "cli/sketch/sketch.hpp"

namespace zarn::cli::sketch {

namespace {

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
    char last_code = '\0';  // the last character outside comments and blanks at depth 0
};
std::optional<Nesting> nesting_before(const std::vector<std::string_view>& lines, std::size_t end_line) {
    Nesting nesting;
    bool in_block_comment = false;
    char& last_code = nesting.last_code;
    for (std::size_t index = 0; index < end_line; ++index) {
        std::string_view line = lines[index];
        if (line.ends_with('\n')) {
            line.remove_suffix(1);
        }
        if (!in_block_comment && text::trim_white_space(line).starts_with('#')) {
            continue;  // a harmless directive: the whole text was checked for others
        }
        if (line.ends_with('\\')) {
            return std::nullopt;
        }
        for (std::size_t at = 0; at < line.size(); ++at) {
            const char c = line[at];
            const char next = at + 1 < line.size() ? line[at + 1] : '\0';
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
            if (c == 'R' && next == '"') {
                return std::nullopt;
            }
            if (c == '"' || c == '\'') {
                std::size_t end = at + 1;
                while (end < line.size() && line[end] != c) {
                    end += line[end] == '\\' ? 2 : 1;
                }
                if (end >= line.size()) {
                    return std::nullopt;
                }
                at = end;
                last_code = c;
                continue;
            }
            if (c == '{') {
                if (nesting.depth == 0) {
                    nesting.in_function = last_code == ')';
                }
                ++nesting.depth;
            } else if (c == '}') {
                if (--nesting.depth < 0) {
                    return std::nullopt;
                }
            }
            if (nesting.depth == 0 && c != ' ' && c != '\t' && c != '\r') {
                last_code = c;
            }
        }
    }
    if (in_block_comment) {
        return std::nullopt;
    }
    return nesting;
}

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

}  // namespace

bool edit_keeps_prototypes(std::string_view previous, std::string_view current) {
    const std::vector<std::string_view> old_lines = text_lines(previous);
    const std::vector<std::string_view> new_lines = text_lines(current);
    if (std::ranges::any_of(old_lines, is_doubtful_directive) || std::ranges::any_of(new_lines, is_doubtful_directive) ||
        !conditionals_keep_braces(old_lines) || !conditionals_keep_braces(new_lines)) {
        return false;
    }
    std::size_t prefix = 0;
    while (prefix < old_lines.size() && prefix < new_lines.size() && old_lines[prefix] == new_lines[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < old_lines.size() - prefix && suffix < new_lines.size() - prefix &&
           old_lines[old_lines.size() - 1 - suffix] == new_lines[new_lines.size() - 1 - suffix]) {
        ++suffix;
    }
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

}  // namespace zarn::cli::sketch
