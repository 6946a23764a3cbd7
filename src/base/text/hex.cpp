#include "base/text/hex.hpp"

#include "base/text/utf8.hpp"

namespace zarn::text {

int hex_digit_value(char c) {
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

std::string to_lower_hex(std::string_view bytes) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(k_digits[value >> 4]);
        text.push_back(k_digits[value & 0x0f]);
    }
    return text;
}

std::optional<std::string> decode_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_digit_value(hex[i]);
        const int low = hex_digit_value(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::optional<std::string> decode_hex_utf8(std::string_view hex) {
    if (hex.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> bytes = decode_hex(hex);
    if (!bytes || !is_valid_utf8(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace zarn::text
