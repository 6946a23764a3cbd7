#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::text {

// The value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
int hex_digit_value(char c);

// The UTF-8 text that a hexadecimal payload encodes: a non-empty, even-length run of 0-9, a-f and A-F
// whose bytes are valid UTF-8; none for anything else.
std::optional<std::string> decode_hex_utf8(std::string_view hex);

// True for exactly 64 characters of 0-9 and a-f: the text form of a SHA-256 digest.
bool is_lower_hex_sha256(std::string_view text);

}  // namespace zarn::text
