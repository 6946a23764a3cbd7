#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::text {

// The value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
int hex_digit_value(char c);

// Two lower-case hexadecimal digits per byte, high digit first.
std::string to_lower_hex(std::string_view bytes);

// The bytes an even-length run of 0-9, a-f and A-F encodes (empty for empty); none for anything else.
std::optional<std::string> decode_hex(std::string_view hex);

// The UTF-8 text that a hexadecimal payload encodes: a non-empty, even-length run of 0-9, a-f and A-F
// whose bytes are valid UTF-8; none for anything else.
std::optional<std::string> decode_hex_utf8(std::string_view hex);

}  // namespace zarn::text
