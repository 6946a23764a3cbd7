/*
 * Finds and trims Unicode white space in UTF-8 text by decoding one sequence at a time. The two
 * public text functions go through white_space_at, which decodes at an offset, tests the code
 * point and reports how many bytes to move on. Trimming the end first has to find where the last
 * sequence starts. Malformed bytes count as ordinary text, so they stop a trim.
 */
#include "engine/fqbn/unicode_trim.hpp"

#include <cstddef>
#include <optional>

namespace zarn::engine::fqbn {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the well-formed UTF-8 sequence at `offset`; none for a malformed one (never white space).
std::optional<Decoded> decode_at(std::string_view text, std::size_t offset) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char lead = byte(0);
    // The high bits of the lead byte give the length; a continuation byte or other invalid lead
    // gives 0 and is refused below.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || offset + length > text.size()) {
        return std::nullopt;
    }
    // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. E3 80 80 starts as 3, then becomes 0xC0 and finally 0x3000.
    char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    return Decoded{code_point, length};
}

// Start of the UTF-8 sequence that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // Needs `end` to be at least 1, or the subtraction wraps. The loop steps back over at most
    // three continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return start;
}

bool white_space_at(std::string_view text, std::size_t offset, std::size_t* length) {
    const auto decoded = decode_at(text, offset);
    *length = decoded ? decoded->length : 1;
    return decoded && is_unicode_white_space(decoded->code_point);
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool contains_unicode_white_space(std::string_view text) {
    std::size_t length = 0;
    // A malformed byte reports length 1, so the scan always advances and ends.
    for (std::size_t offset = 0; offset < text.size(); offset += length) {
        if (white_space_at(text, offset, &length)) {
            return true;
        }
    }
    return false;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t length = 0;
    while (!text.empty() && white_space_at(text, 0, &length)) {
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const std::size_t start = previous_start(text, text.size());
        // The sequence must reach the very end. In a space followed by a stray 0x80, the start
        // found is the space with length 1, which is short of 2, so the trim stops instead of
        // cutting off the stray byte.
        if (!white_space_at(text, start, &length) || start + length != text.size()) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}

}  // namespace zarn::engine::fqbn
