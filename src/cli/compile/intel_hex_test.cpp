#include "cli/compile/intel_hex.hpp"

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

TEST(IntelHex, RefusesBrokenRecords) {
    for (const std::string_view text :
         {":0400000001020304F3\n", ":04000000010203\n", "0400000001020304F2\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_intel_hex(text));
    }
}

}  // namespace
}  // namespace zarn::cli::compile
