#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::cli::compile {

// The bytes of an image by address, kept as runs of consecutive addresses: a sketch and its bootloader
// are a few runs of tens of thousands of bytes.
class MemoryImage {
public:
    using Runs = std::map<std::uint32_t, std::string>;  // first address -> bytes; runs never touch

    MemoryImage() = default;
    MemoryImage(std::initializer_list<std::pair<const std::uint32_t, std::uint8_t>> bytes);

    // Sets the bytes from `address` on; addresses wrap at 4 GiB.
    void assign(std::uint32_t address, std::string_view bytes);
    // Adds the bytes from `address` on where the image holds none; addresses wrap at 4 GiB.
    void add(std::uint32_t address, std::string_view bytes);
    // The byte at `address`; throws std::out_of_range where there is none.
    std::uint8_t at(std::uint32_t address) const;
    std::size_t size() const;
    const Runs& runs() const { return m_runs; }

    friend bool operator==(const MemoryImage&, const MemoryImage&) = default;

private:
    enum class Overlap { replace, keep };
    void place(std::uint32_t address, std::string_view bytes, Overlap overlap);

    Runs m_runs;
};

// Reads data, end-of-file and extended address records; checksums are verified.
Result<MemoryImage> parse_intel_hex(std::string_view text);

// Adds `bytes` to `image`; where both hold a byte, the image keeps its own.
void merge_memory(MemoryImage& image, const MemoryImage& bytes);

// Intel HEX with 16 data bytes per record, extended linear address records above 64 KiB.
std::string intel_hex_text(const MemoryImage& image);

// `size` bytes from address 0, gaps filled with 0xFF, as pieces to write one after another: views of the
// image's runs and of `erased`, 0xFF bytes of any length (never empty). Megabytes of flash need no buffer
// of their size.
std::vector<std::string_view> binary_pieces(const MemoryImage& image, std::size_t size,
                                            std::string_view erased);

}  // namespace zarn::cli::compile
