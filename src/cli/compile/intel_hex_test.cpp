#include "cli/compile/intel_hex.hpp"

#include <iterator>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace zarn::cli::compile {
namespace {

// The binary image's pieces joined, its gaps taken from a short run of 0xFF so that they need several.
std::string binary_image(const MemoryImage& image, std::size_t size) {
    std::string bytes;
    for (const std::string_view piece : binary_pieces(image, size, "\xFF\xFF\xFF\xFF\xFF")) {
        EXPECT_FALSE(piece.empty());
        bytes += piece;
    }
    return bytes;
}

TEST(IntelHex, ParsesMergesAndWritesBack) {
    const auto sketch = parse_intel_hex(":0400000001020304F2\r\n:00000001FF\n");
    ASSERT_TRUE(sketch);
    EXPECT_EQ(sketch->size(), 4U);
    const auto boot = parse_intel_hex(":020000040001F9\n:02000300AABB96\n:0300000009090AE1\n:00000001FF\n");
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->at(0x10003), 0xAA);

    MemoryImage merged = *sketch;
    merge_memory(merged, *boot);
    merge_memory(merged, {{0x0, 0x77}});
    EXPECT_EQ(merged.at(0), 0x01) << "the sketch's own bytes stay";
    EXPECT_EQ(intel_hex_text(merged),
              ":0400000001020304F2\n:020000040001F9\n:0500000009090AAABB7A\n:00000001FF\n");
    EXPECT_EQ(parse_intel_hex(intel_hex_text(merged)), merged);
    EXPECT_EQ(binary_image(*sketch, 6), std::string("\x01\x02\x03\x04\xFF\xFF", 6));
}

// Records out of address order, over each other, past a 64 KiB boundary under either kind of extended
// address, and a bootloader whose records fall between and over the sketch's: a later record's bytes
// win in one file, the sketch's over the bootloader's, and touching bytes are written as one run.
TEST(IntelHex, MergesRecordsWhereverTheyFall) {
    struct Row {
        std::string_view sketch;
        std::string_view bootloader;
        std::string_view merged;
    };
    const Row rows[] = {
        {":02001000AABB89\n:020000001122CB\n:02000200334485\n", "",
         ":040000001122334452\n:02001000AABB89\n:00000001FF\n"},
        {":0400000001020304F2\n:02000100AAAAA9\n", "", ":0400000001AAAA04A3\n:00000001FF\n"},
        {":020000021000EC\n:04FFFE0001020304F5\n", "",
         ":020000040001F9\n:02FFFE000102FE\n:020000040002F8\n:020000000304F7\n:00000001FF\n"},
        {":0CFFF8000102030405060708090A0B0CAF\n:020000040002F8\n:010000000DF2\n", "",
         ":08FFF8000102030405060708DD\n:020000040001F9\n:04000000090A0B0CD2\n:020000040002F8\n:010000000DF2\n"
         ":00000001FF\n"},
        {":0400000001020304F2\n:04000800090A0B0CCA\n", ":08000200B2B3B4B5B6B7B8B94A\n:01000C00BC37\n",
         ":0D00000001020304B4B5B6B7090A0B0CBC2D\n:00000001FF\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sketch);
        auto merged = parse_intel_hex(row.sketch);
        const auto bootloader = parse_intel_hex(row.bootloader);
        ASSERT_TRUE(merged && bootloader);
        merge_memory(*merged, *bootloader);
        EXPECT_EQ(intel_hex_text(*merged), row.merged);
    }
}

// Runs of bytes set in any order, over, inside, across and beside each other and across 64 KiB
// boundaries, read back as a plain map of their bytes holds them.
TEST(IntelHex, KeepsEveryByteSetInAnyOrder) {
    std::mt19937 random(95);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        MemoryImage image;
        std::map<std::uint32_t, std::uint8_t> expected;
        for (int piece = 0; piece < 60; ++piece) {
            const std::uint32_t address = 0xFF80U + random() % 0x100U;
            std::string bytes(1 + random() % (round % 2 == 0 ? 3U : 40U), '\0');
            for (char& byte : bytes) {
                byte = static_cast<char>(random());
            }
            const bool replace = random() % 2 == 0;
            if (replace) {
                image.assign(address, bytes);
            } else {
                image.add(address, bytes);
            }
            for (std::size_t index = 0; index < bytes.size(); ++index) {
                const auto value = static_cast<std::uint8_t>(bytes[index]);
                if (replace) {
                    expected[address + index] = value;
                } else {
                    expected.emplace(address + index, value);
                }
            }
        }
        ASSERT_EQ(image.size(), expected.size());
        std::string flat(0x10100, static_cast<char>(0xFF));
        for (const auto& [address, value] : expected) {
            ASSERT_EQ(image.at(address), value) << address;
            flat[address] = static_cast<char>(value);
        }
        const std::size_t size =
            0xFF80U + random() % (flat.size() - 0xFF80U + 1);  // cut anywhere in the runs
        EXPECT_TRUE(binary_image(image, size) == flat.substr(0, size)) << size;
        EXPECT_EQ(parse_intel_hex(intel_hex_text(image)), image);
        for (auto run = image.runs().begin();
             run != image.runs().end() && std::next(run) != image.runs().end(); ++run) {
            EXPECT_LT(run->first + run->second.size(), std::next(run)->first) << "runs that touch are one";
        }
    }
}

TEST(IntelHex, RefusesBrokenRecords) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {":0400000001020304F3\r\n", "Intel HEX checksum mismatch: :0400000001020304F3"},
        {":04000000010203\n", "invalid Intel HEX record: :04000000010203"},
        {"0400000001020304F2\n", "invalid Intel HEX record: 0400000001020304F2"},
        {":04000000010G0304F2\n", "invalid Intel HEX record: :04000000010G0304F2"},
        {":00000004FC\n", "invalid Intel HEX record: :00000004FC"},
    };
    for (const auto& [text, message] : rows) {
        SCOPED_TRACE(text);
        const auto image = parse_intel_hex(text);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().message, message);
    }
}

}  // namespace
}  // namespace zarn::cli::compile
