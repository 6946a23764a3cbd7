#include "cli/compile/intel_hex.hpp"

#include <iterator>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace zarn::cli::compile {
namespace {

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

// Bytes set in any order, over and beside each other and across 64 KiB boundaries, read back as a plain
// map of them holds them.
TEST(IntelHex, KeepsEveryByteSetInAnyOrder) {
    std::mt19937 random(95);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        MemoryImage image;
        std::map<std::uint32_t, std::uint8_t> expected;
        for (int byte = 0; byte < 400; ++byte) {
            const std::uint32_t address = 0xFF80U + random() % 0x100U;
            const auto value = static_cast<std::uint8_t>(random());
            if (random() % 2 == 0) {
                image.assign(address, value);
                expected[address] = value;
            } else {
                image.add(address, value);
                expected.emplace(address, value);
            }
        }
        ASSERT_EQ(image.size(), expected.size());
        std::string flat(0x10100, static_cast<char>(0xFF));
        for (const auto& [address, value] : expected) {
            ASSERT_EQ(image.at(address), value) << address;
            flat[address] = static_cast<char>(value);
        }
        EXPECT_TRUE(binary_image(image, flat.size()) == flat);
        EXPECT_EQ(parse_intel_hex(intel_hex_text(image)), image);
        for (auto run = image.runs().begin();
             run != image.runs().end() && std::next(run) != image.runs().end(); ++run) {
            EXPECT_LT(run->first + run->second.size(), std::next(run)->first) << "runs that touch are one";
        }
    }
}

TEST(IntelHex, RefusesBrokenRecords) {
    for (const std::string_view text :
         {":0400000001020304F3\n", ":04000000010203\n", "0400000001020304F2\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_intel_hex(text));
    }
}

}  // namespace
}  // namespace zarn::cli::compile
