/*
 * Table-driven checks of the text helpers, with near misses beside the matches to fix where each
 * rule stops.
 */
#include "base/text/text_steps.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

// Order in the input decides, not the number: "args12" wins over the later "args0". The prefix is
// case-sensitive and must start the text, so "Args1" and "xargs1" do not count.
TEST(FirstNumberedArgumentKey, NeedsDigitsAfterArgs) {
    const struct {
        std::vector<std::string> texts;
        std::optional<std::string> expected;
    } cases[] = {
        {{"message0", "args", "argsX", "args12", "args0"}, "args12"},
        {{"args0"}, "args0"},
        {{"args", "Args1", "args1a", "xargs1"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.texts));
        EXPECT_EQ(first_numbered_argument_key(c.texts), c.expected);
    }
}

// The leading dot belongs to the suffix, which is why "partitions.bin" alone fails, and nothing
// may follow it, as ".bak" does.
TEST(FirmwareImageNames, MatchSuffixIgnoringAsciiCase) {
    EXPECT_TRUE(is_partition_table_image("build/Sketch.ino.PARTITIONS.bin"));
    EXPECT_FALSE(is_partition_table_image("partitions.bin"));
    EXPECT_TRUE(is_bootloader_image("Sketch.ino.Bootloader.BIN"));
    EXPECT_FALSE(is_bootloader_image("Sketch.ino.bootloader.bin.bak"));
}

// The first row covers a CRLF ending and blanks around the match; the second has no line feed at
// all, so the loop must still examine an unterminated last line.
TEST(FirstNativeRelinkLine, ReturnsTheFirstMatchingLineTrimmed) {
    const struct {
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"one\r\n  [NativeRelink] hit \r\nNativeRelink second\n", "[NativeRelink] hit"},
        {"last line NativeRelink", "last line NativeRelink"},
        {"nativerelink\nNative Relink\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(first_native_relink_line(c.text), c.expected);
    }
}

TEST(OptionPairText, JoinsWithEquals) {
    EXPECT_EQ(option_pair_text("cpu", "atmega328old"), "cpu=atmega328old");
    EXPECT_EQ(option_pair_text("x", ""), "x=");
}

}  // namespace
}  // namespace zarn::text
