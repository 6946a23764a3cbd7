#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::text {

// The UTF-8 text that a hexadecimal payload encodes: a non-empty, even-length run of 0-9, a-f and A-F
// whose bytes are valid UTF-8; none for anything else.
std::optional<std::string> decode_hex_utf8(std::string_view hex);

}  // namespace zarn::text
