#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarn::text {

// One or more ASCII digits as an unsigned 64-bit number; none for anything else (an empty text, a
// sign, a blank, a value above 2^64 - 1).
std::optional<std::uint64_t> parse_ascii_digits(std::string_view text);

// As `parse_ascii_digits`, with one optional leading "+".
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace zarn::text
