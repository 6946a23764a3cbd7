/*
 * Decodes, encodes, checks, repairs, trims and cuts UTF-8 text held as plain bytes. decode_utf8 is
 * the core: the scanning functions call it at an offset and advance by the length it reports,
 * which is at least one even for malformed input, so their loops end. The trims and cuts return
 * views into the caller's text, which must outlive them, while the repairing and lower-casing
 * functions build new strings. Malformed bytes are never taken for white space.
 */
#include "base/text/utf8.hpp"

#include <algorithm>

namespace zarn::text {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

}  // namespace

// The lead byte gives the length and the top bits, and each continuation byte adds six more. For
// E4 B8 AD the value goes from 0x4 to 0x138 to 0x4E2D.
Utf8Step decode_utf8(std::string_view text, std::size_t offset) {
    const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte_at(offset);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    // The allowed range of the second byte excludes overlong forms, surrogates and values above
    // U+10FFFF, so every accepted sequence is a scalar value.
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xbf;
    if (in_range(lead, 0xc2, 0xdf)) {
        length = 2;
        code_point = lead & 0x1f;
    } else if (in_range(lead, 0xe0, 0xef)) {
        length = 3;
        code_point = lead & 0x0f;
        // After E0 a second byte below A0 would encode a value under U+0800, which fits in two
        // bytes; after ED one above 9F would give a surrogate. The F0 and F4 limits below likewise
        // keep values within U+10000 to U+10FFFF.
        second_low = lead == 0xe0 ? 0xa0 : 0x80;
        second_high = lead == 0xed ? 0x9f : 0xbf;
    } else if (in_range(lead, 0xf0, 0xf4)) {
        length = 4;
        code_point = lead & 0x07;
        second_low = lead == 0xf0 ? 0x90 : 0x80;
        second_high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        // Bytes 80-BF only continue a sequence, C0 and C1 could only start overlong forms, and
        // F5-FF would exceed U+10FFFF. Such a byte is a step of its own.
        return {0, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The bounds test must stay first, as byte_at reads without checking and a sequence may be
        // cut off by the end of the text.
        const bool fits =
            offset + i < text.size() && (i == 1 ? in_range(byte_at(offset + i), second_low, second_high)
                                                : in_range(byte_at(offset + i), 0x80, 0xbf));
        if (!fits) {
            // Only the i bytes that fitted are consumed. The one that failed may start a character
            // of its own: E4 B8 followed by "z" reports length 2, and the next step reads "z".
            return {0, i, false};
        }
        code_point = (code_point << 6) | (byte_at(offset + i) & 0x3f);
    }
    return {code_point, length, true};
}

// The thresholds pick the shortest form, and the value is then split into groups of six bits from
// the top. U+00E9 gives C0|3 = C3 and 80|29 = A9. Surrogates are not checked for, so the caller
// must pass a scalar value.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        // Paths and keys are mostly ASCII: skip it without decoding.
        if (static_cast<unsigned char>(text[offset]) < 0x80) {
            ++offset;
            continue;
        }
        const Utf8Step step = decode_utf8(text, offset);
        if (!step.valid) {
            return false;
        }
        offset += step.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    // Only a first estimate: U+FFFD takes three bytes, so repairing a single bad byte makes the
    // text longer.
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = decode_utf8(text, offset);
        if (step.valid) {
            out.append(text.substr(offset, step.length));
        } else {
            append_utf8(out, U'\uFFFD');
        }
        offset += step.length;
    }
    return out;
}

std::string_view strip_utf8_bom(std::string_view text) {
    constexpr std::string_view k_bom = "\xEF\xBB\xBF";
    return text.starts_with(k_bom) ? text.substr(k_bom.size()) : text;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

std::string_view trim_byte(std::string_view text, char byte) {
    const std::size_t begin = text.find_first_not_of(byte);
    if (begin == std::string_view::npos) {
        // An empty view taken at the end, rather than a default one, keeps its pointer inside the
        // caller's text.
        return text.substr(text.size());
    }
    return text.substr(begin, text.find_last_not_of(byte) - begin + 1);
}

bool contains_white_space(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = decode_utf8(text, offset);
        if (step.valid && is_unicode_white_space(step.code_point)) {
            return true;
        }
        offset += step.length;
    }
    return false;
}

namespace {

// An invalid step counts as content, so trimming stops at a broken sequence instead of removing
// its bytes.
bool is_kept(const Utf8Step& step) {
    return !step.valid || !is_unicode_white_space(step.code_point);
}

// The limit matters because 85 and A0 are white space as code points but, as bytes, only parts of
// longer sequences: "à" is C3 A0 and must not lose its last byte.
bool is_ascii_white_space(char c) {
    return static_cast<unsigned char>(c) < 0x80 && is_unicode_white_space(static_cast<unsigned char>(c));
}

}  // namespace

std::string_view trim_leading_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Step step = decode_utf8(text, begin);
        if (is_kept(step)) {
            break;
        }
        begin += step.length;
    }
    return text.substr(begin);
}

std::string_view trim_trailing_white_space(std::string_view text) {
    // A byte below 0x80 is always a step of its own, so trailing ASCII white space drops from the back and
    // an ASCII byte before it ends the text; only a longer sequence there needs the steps read from the
    // front.
    std::size_t end = text.size();
    while (end > 0 && is_ascii_white_space(text[end - 1])) {
        --end;
    }
    // For "x", C2 A0, space, tab, the loop above stops at A0. The scan then sets end to 1 after
    // "x" and leaves it there, since the steps that follow are all white space.
    if (end > 0 && static_cast<unsigned char>(text[end - 1]) >= 0x80) {
        end = 0;
        for (std::size_t offset = 0; offset < text.size();) {
            const Utf8Step step = decode_utf8(text, offset);
            offset += step.length;
            if (is_kept(step)) {
                end = offset;
            }
        }
    }
    // With nothing kept, the view starts at text.size() so that it lies at the end of the input;
    // otherwise it starts at 0.
    return text.substr(end == 0 ? text.size() : 0, end);
}

std::string_view trim_white_space(std::string_view text) {
    return trim_trailing_white_space(trim_leading_white_space(text));
}

// Works on bytes without consulting the locale. The bytes of multi-byte characters lie outside
// A-Z, so valid UTF-8 stays valid.
std::string to_ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t end = max_bytes;
    // text[end] is the first byte left out, and it exists because the text is longer than
    // max_bytes. If it continues a character, the cut falls inside that character and moves back:
    // for "a" plus E4 B8 AD with a limit of 3, end goes 3, 2, 1 and "a" remains.
    while (end > 0 && is_utf8_continuation(text[end])) {
        --end;
    }
    return text.substr(0, end);
}

std::string_view utf8_suffix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t start = text.size() - max_bytes;
    // Here the cut moves forward, dropping a character that would lose its first bytes: E4 B8 AD
    // plus "a" with a limit of 3 leaves "a".
    while (start < text.size() && is_utf8_continuation(text[start])) {
        ++start;
    }
    return text.substr(start);
}

bool contains_ascii_case_insensitive(std::string_view text, std::string_view needle) {
    // Folding both sides during the search avoids building lower-cased copies.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

}  // namespace zarn::text
