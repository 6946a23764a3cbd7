#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::text {

// One step of UTF-8 decoding. For a valid sequence `length` is its byte count; for an invalid one
// `valid` is false and `length` covers the maximal ill-formed subpart (at least one byte), the unit
// that becomes one U+FFFD.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 0;
    bool valid = false;
};

// Decodes the sequence that starts at `offset` (which must be inside `text`).
Utf8Step decode_utf8(std::string_view text, std::size_t offset);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
std::string to_valid_utf8(std::string_view text);

// The text without a leading UTF-8 byte-order mark (EF BB BF); unchanged when it has none.
std::string_view strip_utf8_bom(std::string_view text);

// True for code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// True when some well-formed character of `text` has the White_Space property.
bool contains_white_space(std::string_view text);

// The text without leading and trailing Unicode white space. Each trim gives a view into `text`, also
// when nothing is left (then empty, at the end of `text`), so offsets between the two stay meaningful.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_leading_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);

// The text without every leading and trailing `byte` ("''a'" gives "a" for '\''), a view into `text`.
std::string_view trim_byte(std::string_view text, char byte);

// True for the ASCII letters and digits.
constexpr bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True for a byte that continues a UTF-8 sequence (0x80-0xBF) rather than starting one.
constexpr bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The longest suffix of `text` of at most `max_bytes` bytes that starts on a character boundary.
std::string_view utf8_suffix(std::string_view text, std::size_t max_bytes);

// True when `needle` occurs in `text` with ASCII letters compared without case.
bool contains_ascii_case_insensitive(std::string_view text, std::string_view needle);

// The text with A-Z turned into a-z; every other byte unchanged.
std::string to_ascii_lowercase(std::string_view text);

}  // namespace zarn::text
