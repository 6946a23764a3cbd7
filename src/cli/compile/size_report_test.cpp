/*
 * Checks the size report at two levels: the whole path from tool output and properties to finished
 * lines, and the formatting step alone with hand-picked sizes around its limits.
 */
#include "cli/compile/size_report.hpp"

#include <gtest/gtest.h>

namespace zarn::cli::compile {
namespace {

constexpr std::string_view k_avr_size_output =
    "blink.ino.elf  :\nsection                     size      addr\n.data                        18   "
    "8388864\n"
    ".text                      1892         0\n.bss                        176   8388882\n.comment "
    "                    17         0\n.debug_info                1234         0\n\nTotal 3337\n";

TEST(SizeReport, AvrSummaryLines) {
    // Program storage is .text 1892 plus .data 18, giving 1910; dynamic memory is .data 18 plus
    // .bss 176, giving 194. Both patterns name .data, so it counts in both sums, while .comment
    // and .debug_info match neither.
    const engine::platform_config::PlatformPropertyMap properties{
        {"recipe.size.regex", R"(^(?:\.text|\.data|\.bootloader)\s+([0-9]+).*)"},
        {"recipe.size.regex.data", R"(^(?:\.data|\.bss|\.noinit)\s+([0-9]+).*)"},
        {"upload.maximum_size", "32256"},
        {"upload.maximum_data_size", "2048"}};
    const auto report = size_report_from_output(k_avr_size_output, properties);
    ASSERT_TRUE(report);
    // Percentages are cut, not rounded: 191000 / 32256 is about 5.9 and prints as 5.
    EXPECT_EQ(
        report->lines,
        (std::vector<std::string>{
            "Sketch uses 1910 bytes (5%) of program storage space. Maximum is 32256 bytes.",
            "Global variables use 194 bytes (9%) of dynamic memory, leaving 1854 bytes for local variables. "
            "Maximum is 2048 bytes."}));
    EXPECT_TRUE(report->warnings.empty());
    EXPECT_FALSE(report->error);
}

TEST(SizeReport, LimitsAndMissingMaximums) {
    EXPECT_EQ(describe_sizes(40000, 100, 32256, 2048, 75).error,
              "text section exceeds available space in board");
    EXPECT_EQ(describe_sizes(100, 3000, 32256, 2048, 75).error,
              "data section exceeds available space in board");
    // 1800 bytes fit in 2048, but 180000 is above 2048 * 75 = 153600, so there is a warning.
    EXPECT_EQ(describe_sizes(100, 1800, 32256, 2048, 75).warnings,
              (std::vector<std::string>{"Low memory available, stability problems may occur."}));
    EXPECT_EQ(describe_sizes(100, std::nullopt, std::nullopt, std::nullopt, 75).lines,
              (std::vector<std::string>{"Sketch uses 100 bytes of program storage space."}));
    // Without a program size pattern the call fails, even for empty output.
    EXPECT_FALSE(size_report_from_output("", {}));
}

}  // namespace
}  // namespace zarn::cli::compile
