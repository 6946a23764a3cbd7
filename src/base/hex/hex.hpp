#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn::hex {

// The value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
int digit_value(char c);

// Two lower-case hexadecimal digits per byte, high digit first.
std::string to_lower(std::span<const unsigned char> bytes);
std::string to_lower(std::string_view bytes);

// The bytes an even-length run of 0-9, a-f and A-F encodes (empty for empty); none for anything else.
std::optional<std::string> decode(std::string_view hex);

}  // namespace zarn::hex
