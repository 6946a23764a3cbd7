#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::cli::compile {

// The bytes of an image by address.
using MemoryImage = std::map<std::uint32_t, std::uint8_t>;

// Reads data, end-of-file and extended address records; checksums are verified.
Result<MemoryImage> parse_intel_hex(std::string_view text);

// Adds `bytes` to `image`; where both hold a byte, the image keeps its own.
void merge_memory(MemoryImage& image, const MemoryImage& bytes);

// Intel HEX with 16 data bytes per record, extended linear address records above 64 KiB.
std::string intel_hex_text(const MemoryImage& image);

// `size` bytes from address 0, gaps filled with 0xFF.
std::string binary_image(const MemoryImage& image, std::size_t size);

}  // namespace zarn::cli::compile
