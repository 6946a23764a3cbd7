#include "engine/build_services/make_depfile.hpp"

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::build_services {

namespace {

struct Character {
    std::string_view bytes;
    bool white_space = false;
};

Character character_at(std::string_view text, std::size_t position) {
    const text::Utf8Step step = text::decode_utf8(text, position);
    return {text.substr(position, step.length), step.valid && text::is_unicode_white_space(step.code_point)};
}

}  // namespace

std::vector<std::string> parse_make_depfile(std::string_view raw) {
    const std::string text =
        text::replace_all(text::replace_all(std::string(raw), "\\\r\n", " "), "\\\n", " ");
    // The rule separator: a ':' followed by white space, so a drive letter's colon never counts.
    std::size_t position = 0;
    for (;; ++position) {
        position = text.find(':', position);
        if (position == std::string::npos || position + 1 >= text.size()) {
            return {};
        }
        if (character_at(text, position + 1).white_space) {
            break;
        }
    }
    std::vector<std::string> paths;
    std::string token;
    for (position += 1; position < text.size();) {
        const Character current = character_at(text, position);
        position += current.bytes.size();
        if (current.white_space) {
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

}  // namespace zarn::engine::build_services
