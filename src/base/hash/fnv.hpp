#pragma once

#include <cstdint>
#include <string_view>

namespace zarn::hash {

// 64-bit FNV-1a of a byte string (published offset basis and prime).
std::uint64_t fnv1a_64(std::string_view bytes);

}  // namespace zarn::hash
