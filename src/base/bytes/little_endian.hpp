#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarn::bytes {

// The unsigned value of `width` bytes (at most 8) at `at`, least significant first; the caller has checked
// that they lie inside `bytes`.
constexpr std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t index = width; index-- > 0;) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + index]);
    }
    return value;
}

}  // namespace zarn::bytes
