#pragma once

#include <cstdint>
#include <map>
#include <string_view>

namespace zarn::testing {

// The bytes of an Intel HEX image by address; throws on a malformed line or a wrong checksum.
std::map<std::uint32_t, std::uint8_t> parse_intel_hex(std::string_view text);

}  // namespace zarn::testing
