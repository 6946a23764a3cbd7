/*
 * Reduces sketch text to forms that can be compared: one that only unifies line endings, for
 * hashing and plain equality, and one that also drops comments and white space outside literals.
 * The semantic form is built in a single pass from left to right. A writer collects it and decides
 * late, when the next character arrives, whether a dropped gap has to come back as a blank.
 */
#include "engine/pipeline/build_output/sketch_text.hpp"

#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::pipeline {

namespace {

bool is_identifier_byte(char byte) {
    return text::is_ascii_alphanumeric(byte) || byte == '_';
}

// Writes the semantic form, remembering whether a dropped separator waits between two words.
class SemanticWriter {
public:
    void separate() { m_pending = true; }

    void write(std::string_view character) {
        // A gap becomes a blank only after an identifier byte and before another one or a quote:
        // `int   x` gives `int x`, `a + b` gives `a+b`, and `return "x"` keeps its blank, so it
        // stays different from a prefixed literal such as `L"x"`.
        if (m_pending && character.size() == 1 &&
            (is_identifier_byte(character[0]) || character[0] == '"' || character[0] == '\'')) {
            if (!m_out.empty() && is_identifier_byte(m_out.back())) {
                m_out += ' ';
            }
        }
        m_out += character;
        m_pending = false;
    }

    // Leaves the pending flag alone: the opening quote went through write just before, so no gap
    // is waiting here.
    void copy(std::string_view bytes) { m_out += bytes; }
    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
    bool m_pending = false;
};

// The end of the literal opened at `start` (just past its closing quote, or the end of the text).
std::size_t literal_end(std::string_view source, std::size_t start) {
    const char quote = source[start];
    for (std::size_t position = start + 1; position < source.size(); ++position) {
        // A backslash takes the next byte with it, so the escaped quote in `"a\"b"` does not end
        // the literal. A backslash as the last byte ends the loop and the end of the text is
        // returned.
        if (source[position] == '\\') {
            ++position;
        } else if (source[position] == quote) {
            return position + 1;
        }
    }
    return source.size();
}

}  // namespace

std::string normalize_line_endings(std::string_view text) {
    return text::replace_all(std::string(text), "\r\n", "\n");
}

std::string normalized_text_sha256_hex(std::string_view text) {
    return hash::sha256_hex(normalize_line_endings(text));
}

bool text_equal_ignoring_crlf(std::string_view a, std::string_view b) {
    return normalize_line_endings(a) == normalize_line_endings(b);
}

std::string semantic_source_form(std::string_view source) {
    SemanticWriter writer;
    for (std::size_t position = 0; position < source.size();) {
        const std::string_view rest = source.substr(position);
        if (rest.starts_with("/*")) {
            const std::size_t close = source.find("*/", position + 2);
            position = close == std::string_view::npos ? source.size() : close + 2;
            writer.separate();
            continue;
        }
        if (rest.starts_with("//")) {
            const std::size_t line_end = source.find('\n', position);
            position = line_end == std::string_view::npos ? source.size() : line_end;
            writer.separate();
            continue;
        }
        if (rest.front() == '"' || rest.front() == '\'') {
            // Only the opening quote goes through write, which settles a waiting gap. The rest,
            // closing quote included, is copied raw, so blanks and `//` inside a literal survive.
            writer.write(rest.substr(0, 1));
            const std::size_t end = literal_end(source, position);
            writer.copy(source.substr(position + 1, end - position - 1));
            position = end;
            continue;
        }
        // Decoding whole characters lets white space of several bytes count as a gap; bytes that
        // do not decode are written as they stand.
        const text::Utf8Step step = text::decode_utf8(source, position);
        const std::string_view character = source.substr(position, step.length);
        position += step.length;
        if (step.valid && text::is_unicode_white_space(step.code_point)) {
            writer.separate();
        } else {
            writer.write(character);
        }
    }
    return writer.take();
}

}  // namespace zarn::engine::pipeline
