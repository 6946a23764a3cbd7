#include "platform/shell_words/shell_words.hpp"

#include <optional>

namespace zarn::platform::shell_words {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

Result<std::vector<std::string>> split_shell_words(std::string_view line) {
    std::vector<std::string> words;
    std::optional<std::string> word;  // present once the current word has begun (also as "")
    std::size_t at = 0;
    while (at < line.size()) {
        const char c = line[at++];
        if (is_blank(c)) {
            if (word) {
                words.push_back(std::move(*word));
                word.reset();
            }
        } else if (c == '#' && !word) {
            while (at < line.size() && line[at] != '\n') {
                ++at;
            }
        } else if (c == '\\') {
            if (at == line.size()) {
                return fail("trailing backslash");
            }
            const char next = line[at++];
            if (next != '\n') {
                word.emplace(word.value_or("")).push_back(next);
            }
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', at);
            if (end == std::string_view::npos) {
                return fail("unterminated quote");
            }
            word.emplace(word.value_or("")).append(line.substr(at, end - at));
            at = end + 1;
        } else if (c == '"') {
            std::string& text = word.emplace(word.value_or(""));
            while (true) {
                if (at == line.size()) {
                    return fail("unterminated quote");
                }
                const char inner = line[at++];
                if (inner == '"') {
                    break;
                }
                if (inner == '\\' && at < line.size() &&
                    std::string_view("$`\"\\\n").find(line[at]) != std::string_view::npos) {
                    if (line[at] != '\n') {
                        text.push_back(line[at]);
                    }
                    ++at;
                } else {
                    text.push_back(inner);
                }
            }
        } else {
            word.emplace(word.value_or("")).push_back(c);
        }
    }
    if (word) {
        words.push_back(std::move(*word));
    }
    return words;
}

}  // namespace zarn::platform::shell_words
