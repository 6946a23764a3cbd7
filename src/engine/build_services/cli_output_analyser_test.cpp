/*
 * Checks the analyser with real compiler messages, whole texts, split pieces and an oversized
 * line. A helper feeds the pieces of one line to a fresh analyser for the short cases, while other
 * tests keep one analyser over several lines to see what outlives a line's end. One test runs
 * avr-g++ and sends its error stream through the bounded log, so that matching and log text are
 * checked on the same input.
 */
#include "engine/build_services/cli_output_analyser.hpp"

#include <gtest/gtest.h>

#include "engine/build_services/bounded_build_log.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

using testing::TempDir;

// Counts down so that the last piece, and no earlier one, completes the line; without that the
// warning count and the kept lines would stay empty.
CliOutputAnalyser fed(std::initializer_list<std::string_view> pieces) {
    CliOutputAnalyser analyser;
    std::size_t left = pieces.size();
    for (const std::string_view piece : pieces) {
        analyse_cli_output_piece(analyser, piece, --left == 0);
    }
    return analyser;
}

// The two data rows, "Servo ..." and "arduino:avr ...", carry no marker of their own and are
// therefore absent from the expected lines, although their headings are kept.
TEST(CliOutputAnalyser, RealCompilerOutputCountsWarningsAndKeepsOnlySummaryLines) {
    ZARN_REQUIRE_TOOL("avr-g++");
    TempDir temp;
    testing::write_tree_file(temp / "t.cpp",
                             "int f(int a) { int unused; return a; }\n"
                             "const char* s = R\"a b(x)a b\";\n"
                             "int g() { return 1 << 40; }\n");
    const auto compiled = run_managed_subprocess(
        platform::process::make_command("avr-g++", {"-std=gnu++11", "-Wall", "-c", (temp / "t.cpp").string(),
                                                    "-o", (temp / "t.o").string()}),
        nullptr);
    ASSERT_TRUE(compiled) << compiled.error().message;
    // The compile has to fail: a raw string delimiter may not contain a blank, and "a b" does,
    // which brings out the "invalid character" message.
    ASSERT_NE(compiled->status, 0);

    const std::string summary =
        "Using board 'uno' from platform in folder: /p/avr\r\n"
        "Using core 'arduino' from platform in folder: /p/avr\n"
        "Used library Version Path\n"
        "Servo        1.2.1   /l/Servo\n"
        "Used platform Version Path\n"
        "arduino:avr   1.8.6   /p/avr\n"
        "Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.\n"
        "Global variables use 9 bytes (0%) of dynamic memory, leaving 2039 bytes for local variables.";
    BoundedBuildLog log = new_bounded_build_log(2'097'152, 262'144);
    CliOutputAnalyser analyser;
    // Chunks as a pipe delivers them: the compiler's lines whole, then the summary.
    append_build_log_chunk(log, analyser, compiled->stderr_bytes);
    append_build_log_chunk(log, analyser, summary);
    append_build_log_chunk(log, analyser, "");

    // One warning is for the unused variable, the other for shifting an int by 40, more than its
    // width.
    EXPECT_EQ(analyser.warning_lines, 2u) << compiled->stderr_bytes;
    EXPECT_TRUE(analyser.invalid_character_seen);
    EXPECT_EQ(
        std::vector<std::string>(analyser.kept_lines.begin(), analyser.kept_lines.end()),
        (std::vector<std::string>{
            "Using board 'uno' from platform in folder: /p/avr",
            "Using core 'arduino' from platform in folder: /p/avr",
            "Used library Version Path",
            "Used platform Version Path",
            "Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.",
            "Global variables use 9 bytes (0%) of dynamic memory, leaving 2039 bytes for local variables.",
        }));
    // The summary has no final line feed, yet its last line is expected among the kept ones and
    // the log is expected to end in a line feed. The carriage return after the first board line
    // stays in the log but not in the kept line.
    EXPECT_EQ(render_bounded_log(log), compiled->stderr_bytes + summary + "\n");
}

TEST(CliOutputAnalyser, WholeTextLinesDropACarriageReturnOnlyBeforeALineFeed) {
    CliOutputAnalyser analyser;
    parse_cli_output_lines(analyser, "Used library Version Path\r\n\nUsed platform Version Path\r");
    EXPECT_EQ(std::vector<std::string>(analyser.kept_lines.begin(), analyser.kept_lines.end()),
              (std::vector<std::string>{"Used library Version Path", "Used platform Version Path\r"}));
}

TEST(CliOutputAnalyser, MatchesAcrossOnePieceBoundaryOnly) {
    EXPECT_EQ(fed({"a.cpp:1: warn", "ing: x"}).warning_lines, 1u);
    // The tail held after the second piece is just "in", so "warn" is gone when "g: x" arrives and
    // the three parts are never seen together.
    EXPECT_EQ(fed({"a.cpp:1: warn", "in", "g: x"}).warning_lines, 0u);
    // Two warnings on one line set the same flag and count once; the capitals show that case is
    // ignored here.
    EXPECT_EQ(fed({"WARNING: twice warning:"}).warning_lines, 1u);
    EXPECT_EQ(fed({"error: invalid char", "acter in x"}).invalid_character_seen, true);
    EXPECT_EQ(fed({"Used plat", "form Version"}).kept_lines.size(), 1u);
    // Summary markers, unlike the warning text, are matched with exact case.
    EXPECT_TRUE(fed({"used platform x"}).kept_lines.empty());

    CliOutputAnalyser analyser;
    analyse_cli_output_piece(analyser, "invalid character", true);
    analyse_cli_output_piece(analyser, "fine", true);
    // This flag belongs to the stream, so finishing a later harmless line does not reset it.
    EXPECT_TRUE(analyser.invalid_character_seen);
}

TEST(CliOutputAnalyser, MemoryStaysBounded) {
    CliOutputAnalyser analyser;
    // A three-byte character straddles the 4096-byte cut: the kept line ends before it.
    const std::string long_line =
        "Sketch uses " + std::string(4'082, 'x') + "\xE2\x82\xAC" + std::string(5'000, 'y');
    analyse_cli_output_piece(analyser, long_line, true);
    ASSERT_EQ(analyser.kept_lines.size(), 1u);
    // "Sketch uses " is 12 bytes and the run of x is 4,082, together 4,094. The next character
    // would end at byte 4,097, so it is left out whole.
    EXPECT_EQ(analyser.kept_lines.front(), long_line.substr(0, 4'094));
    for (int i = 0; i < 128; ++i) {
        analyse_cli_output_piece(analyser, "Used library " + std::to_string(i), true);
    }
    EXPECT_EQ(analyser.kept_lines.size(), 128u);
    // The long line was the first of 129 kept lines, so the last push drops it and "Used library
    // 0" becomes the oldest.
    EXPECT_EQ(analyser.kept_lines.front(), "Used library 0");
    EXPECT_EQ(analyser.kept_lines.back(), "Used library 127");
}

// The near misses differ by a leading "x", by one blank fewer after SEGMENT, and by letter case;
// each alone is enough to prevent a match.
TEST(CliOutputAnalyser, SizeSummaryLines) {
    for (const auto& [line, summary] :
         std::initializer_list<std::pair<std::string_view, bool>>{{"Sketch uses 1 bytes", true},
                                                                  {". Code in flash (.text)", true},
                                                                  {"x. Code in flash", false},
                                                                  {"read-only constants", true},
                                                                  {"SEGMENT  BYTES    DESCRIPTION", true},
                                                                  {"SEGMENT BYTES", false},
                                                                  {"code in iram", false}}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(is_size_summary_line(line), summary);
    }
}

}  // namespace
}  // namespace zarn::engine::build_services
