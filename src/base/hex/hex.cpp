/*
 * Converts between bytes and hexadecimal text. Encoding writes lower case, while decoding takes
 * either case and gives no partial result.
 */
#include "base/hex/hex.hpp"

namespace zarn::hex {

int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string to_lower(std::span<const unsigned char> bytes) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The high four bits come first: 0x7f becomes "7" and then "f". Unsigned bytes keep both
        // indexes within 0 to 15.
        text[2 * i] = k_digits[bytes[i] >> 4];
        text[2 * i + 1] = k_digits[bytes[i] & 0x0f];
    }
    return text;
}

std::string to_lower(std::string_view bytes) {
    // Viewing the characters as unsigned matters for bytes from 0x80 up, whose shift could
    // otherwise give a negative index.
    return to_lower(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> decode(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit_value(hex[i]);
        const int low = digit_value(hex[i + 1]);
        // Checked before the digits are combined, since -1 would otherwise be folded into a
        // plausible byte. For "7f" the result is 7 * 16 + 15 = 127.
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

}  // namespace zarn::hex
