/*
 * Splits a dependency file into unescaped paths in one pass over a copy whose continuation lines
 * are already joined. The rule separator is found first, and what follows it is collected into a
 * token that white space closes. The target is read by the same parser, which is handed the text
 * before the separator as if it were a prerequisite list, so both sides share one set of escape
 * rules.
 */
#include "engine/build_services/make_depfile.hpp"

#include <system_error>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::build_services {

namespace {

struct Character {
    std::string_view bytes;
    bool white_space = false;
};

// Bytes that are not valid UTF-8 never count as white space, so they end up in the path unchanged.
// The parser advances by the length given here.
Character character_at(std::string_view text, std::size_t position) {
    const text::Utf8Step step = text::decode_utf8(text, position);
    return {text.substr(position, step.length), step.valid && text::is_unicode_white_space(step.code_point)};
}

std::string join_continuations(std::string_view raw) {
    // The blank keeps the paths on both sides apart: "a.h\" at a line's end and "b.h" on the next
    // line become "a.h b.h".
    return text::replace_all(text::replace_all(std::string(raw), "\\\r\n", " "), "\\\n", " ");
}

// The end of the bytes from `position` on that are ASCII, neither white space nor a backslash.
std::size_t plain_ascii_run(std::string_view text, std::size_t position) {
    for (; position < text.size(); ++position) {
        const auto byte = static_cast<unsigned char>(text[position]);
        if (byte >= 0x80 || byte == '\\' || byte == ' ' || (byte >= 0x09 && byte <= 0x0d)) {
            break;
        }
    }
    return position;
}

// The rule separator: a ':' followed by white space, so a drive letter's colon never counts.
std::optional<std::size_t> rule_separator(std::string_view text) {
    for (std::size_t position = 0;; ++position) {
        position = text.find(':', position);
        // A ':' as the very last byte has no white space after it and so starts no rule. In
        // "C:/a.o: b.h" the colon at 1 is passed over and the one at 6 is returned.
        if (position == std::string::npos || position + 1 >= text.size()) {
            return std::nullopt;
        }
        if (character_at(text, position + 1).white_space) {
            return position;
        }
    }
}

}  // namespace

std::vector<std::string> parse_make_depfile(std::string_view raw) {
    const std::string text = join_continuations(raw);
    const std::optional<std::size_t> separator = rule_separator(text);
    if (!separator) {
        return {};
    }
    std::size_t position = *separator;
    std::vector<std::string> paths;
    std::string token;
    for (position += 1; position < text.size();) {
        // Runs of plain ASCII (nearly all of a compiler's depfile) are taken whole.
        const std::size_t plain = plain_ascii_run(text, position);
        if (plain > position) {
            token.append(text, position, plain - position);
            position = plain;
            continue;
        }
        const Character current = character_at(text, position);
        position += current.bytes.size();
        if (current.white_space) {
            // Several blanks in a row find the token empty and add no path.
            if (!token.empty()) {
                paths.push_back(std::move(token));
                token.clear();
            }
            continue;
        }
        if (current.bytes == "\\" && position < text.size()) {
            const Character next = character_at(text, position);
            if (next.white_space || next.bytes == "#" || next.bytes == ":" || next.bytes == "\\") {
                token += next.bytes;
                position += next.bytes.size();
                continue;
            }
        }
        token += current.bytes;
    }
    if (!token.empty()) {
        paths.push_back(std::move(token));
    }
    return paths;
}

std::optional<std::string> parse_depfile_target(std::string_view raw) {
    const std::string text = join_continuations(raw);
    const std::optional<std::size_t> separator = rule_separator(text);
    if (!separator) {
        return std::nullopt;
    }
    std::vector<std::string> targets = parse_make_depfile(
        "target: " + std::string(text::trim_white_space(std::string_view(text).substr(0, *separator))));
    if (targets.size() != 1) {
        return std::nullopt;
    }
    return std::move(targets.front());
}

}  // namespace zarn::engine::build_services
