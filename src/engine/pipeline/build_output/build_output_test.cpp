#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "engine/pipeline/build_output/link_capture.hpp"
#include "engine/pipeline/build_output/size_report.hpp"
#include "engine/pipeline/build_output/sketch_text.hpp"

namespace zarn::engine::pipeline {
namespace {

using Lines = std::vector<std::string>;

TEST(ProgramSizeEvidence, ReadsTheFirstSizesOfTheOutput) {
    const Lines output{"Linking everything together...",
                       "Sketch uses\t1000  bytes (3%) of program storage space.",
                       "Global variables use 2100 bytes", "Sketch uses 5 bytes"};
    const auto summary = parse_program_size_evidence(output);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->program_bytes, 1000u);
    EXPECT_EQ(summary->ram_bytes, 2100u);
    EXPECT_EQ(summary->evidence_sha256,
              hash::sha256_hex("Linking everything together...\nSketch uses\t1000  bytes "
                               "(3%) of program storage space.\nGlobal variables use "
                               "2100 bytes\nSketch uses 5 bytes"));

    const auto without_ram = parse_program_size_evidence(
        {"Sketch uses 7 bytes", "Global variables use 99999999999999999999 bytes"});
    ASSERT_TRUE(without_ram);
    EXPECT_EQ(without_ram->ram_bytes, 0u);
    for (const Lines& lines :
         {Lines{"Global variables use 9 bytes"}, Lines{"sketch uses 9 bytes"}, Lines{"Sketch uses9 bytes"},
          Lines{"Sketch uses 18446744073709551616 bytes"}, Lines{}}) {
        const auto refused = parse_program_size_evidence(lines);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "SAMD NativeRelink baseline has no program-size evidence");
    }
}

TEST(SizeSummaryLines, UseTheBoardLimitsWhenTheyAreNumbers) {
    const SamdResourceSummary summary{1000, 2100, ""};
    EXPECT_EQ(
        render_size_summary_lines(summary,
                                  {{"upload.maximum_size", " 32256"}, {"upload.maximum_data_size", "2048"}}),
        (Lines{
            "Sketch uses 1000 bytes (3%) of program storage space. Maximum is 32256 bytes.",
            "Global variables use 2100 bytes (103%) of dynamic memory, leaving 0 bytes for local variables. "
            "Maximum is 2048 bytes."}));
    for (const std::string_view limit : {"0", "big", ""}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(render_size_summary_lines(summary, {{"upload.maximum_size", std::string(limit)},
                                                      {"upload.maximum_data_size", std::string(limit)}}),
                  (Lines{"Sketch uses 1000 bytes of program storage space.",
                         "Global variables use 2100 bytes of dynamic memory."}));
    }
    // Halves round away from zero.
    EXPECT_EQ(render_size_summary_lines({1, 1, ""}, {{"upload.maximum_size", "200"}}).front(),
              "Sketch uses 1 bytes (1%) of program storage space. Maximum is 200 bytes.");
}

TEST(SizeRecipeOutput, SumsTheCapturedSectionsIntoTheArduinoLines) {
    platform_config::PlatformPropertyMap properties{
        {"recipe.size.regex", R"(^(?:\.text|\.data|\.bootloader)\s+([0-9]+).*)"},
        {"recipe.size.regex.data", R"(^(?:\.data|\.bss|\.noinit)\s+([0-9]+).*)"},
        {"upload.maximum_size", "1000"},
        {"upload.maximum_data_size", "100"}};
    const std::string output =
        "sketch.elf  :\r\nsection  size  addr\r\n.text  924  0\r\n.data  16  8388864\r\n"
        ".bss  9  8388880\r\n.comment  +17  0\r\nTotal  966\r\n";
    EXPECT_EQ(evaluate_size_recipe_output(properties, output),
              (std::vector<std::string>{
                  "Sketch uses 940 bytes (94%) of program storage space. Maximum is 1000 bytes.",
                  "Global variables use 25 bytes (25%) of dynamic memory, leaving 75 bytes for "
                  "local variables. Maximum is 100 bytes."}));
    // A captured "+12" counts, "-3" and "1e3" do not; without a limit the short line is written.
    properties["upload.maximum_size"] = "0";
    properties["recipe.size.regex"] = R"(^\.text\s+(\S+))";
    EXPECT_EQ(evaluate_size_recipe_output(properties, ".text  +12\n.text -3\n.text 1e3\n"),
              std::vector<std::string>{"Sketch uses 12 bytes of program storage space."});
    properties.erase("recipe.size.regex.data");
    EXPECT_TRUE(evaluate_size_recipe_output(properties, output).empty());
}

TEST(ExactMatchSummary, HeadingSizeLinesAndWarningCount) {
    EXPECT_EQ(render_exact_match_summary({}, std::nullopt), "Cached build (Exact Match)\n");
    EXPECT_EQ(render_exact_match_summary({"Sketch uses 1 bytes.", "Global variables use 2 bytes.\n"}, 0),
              "Cached build (Exact Match)\n[INFO] Reusing cached memory/size summary:\nSketch uses 1 bytes.\n"
              "Global variables use 2 bytes.\n[DIAG] Compile evidence: warning_count=0\n");
}

TEST(CompilerWarnings, CountsLinesWithAWarningColonInAnyCase) {
    EXPECT_EQ(
        count_compiler_warnings("a.cpp:1: warning: x warning: y\r\nWARNING: z\nWarning:\r\nwarning only\n"
                                "warn\ning:"),
        3u);
    EXPECT_EQ(count_compiler_warnings(""), 0u);
}

TEST(SketchText, LineEndingsAndSemanticForms) {
    EXPECT_EQ(normalize_line_endings("a\r\nb\rc\n"), "a\nb\rc\n");
    EXPECT_TRUE(text_equal_ignoring_crlf("a\r\nb", "a\nb"));
    EXPECT_FALSE(text_equal_ignoring_crlf("a\rb", "a\nb"));
    EXPECT_EQ(normalized_text_sha256_hex("x\r\n"), hash::sha256_hex("x\n"));

    const std::string form = semantic_source_form(
        "int  a = 1; // count\r\n/* block */ void\tloop() {\n  Serial.print(\"a  /* b */ // c\\\" "
        "d\");\n}\n");
    EXPECT_EQ(form, "int a=1;void loop(){Serial.print(\"a  /* b */ // c\\\" d\");}");
    EXPECT_EQ(semantic_source_form("int a"), "int a");
    EXPECT_EQ(semantic_source_form("inta"), "inta");
    EXPECT_NE(semantic_source_form("int a"), semantic_source_form("inta"));
    EXPECT_EQ(semantic_source_form("int/**/a"), "int a");
    EXPECT_EQ(semantic_source_form("x /*/ y */ z"), "x z");
    EXPECT_EQ(semantic_source_form("a /* open"), "a");
    EXPECT_EQ(semantic_source_form("return 'c' ;char c = 'x'"), "return 'c';char c='x'");
    EXPECT_EQ(semantic_source_form("f( \"s\" )"), "f(\"s\")");
    EXPECT_EQ(semantic_source_form("u8 \"s\""), "u8 \"s\"");
}

TEST(LinkCommandCapture, KeepsUpToFourLinkLinesWithinTheLineBound) {
    const std::string link =
        "avr-gcc -Os -Wl,--gc-sections -o /b/x.ino.elf -Wl,--start-group a.o -Wl,--end-group";
    LinkCommandCapture capture;
    capture_link_command_line(capture, link.substr(0, 20), false, OutputStream::output);
    capture_link_command_line(capture, "avr-gcc -c x.cpp -o x.o", true, OutputStream::error);
    capture_link_command_line(capture, link.substr(20), true, OutputStream::output);
    EXPECT_EQ(capture.lines, (Lines{link}));
    EXPECT_FALSE(capture.overflow);
    for (int count = 0; count < 3; ++count) {
        capture_link_command_line(capture, link, true, OutputStream::output);
    }
    EXPECT_EQ(capture.lines.size(), 4u);
    EXPECT_FALSE(capture.overflow);
    capture_link_command_line(capture, link, true, OutputStream::output);
    EXPECT_EQ(capture.lines.size(), 4u);
    EXPECT_TRUE(capture.overflow);

    LinkCommandCapture long_line;
    capture_link_command_line(long_line, std::string(k_link_capture_line_limit, 'x'), false,
                              OutputStream::error);
    EXPECT_FALSE(long_line.overflow);
    capture_link_command_line(long_line, "y", false, OutputStream::error);
    EXPECT_TRUE(long_line.overflow);
    EXPECT_TRUE(long_line.pending_error.empty());
}

TEST(CommandLineTests, OutputOption) {
    EXPECT_EQ(find_output_option("g++ -c a.cpp -o a.o -o b"), 12u);
    EXPECT_EQ(find_output_option("g++ -c a.cpp -oa.o"), std::nullopt);
}

}  // namespace
}  // namespace zarn::engine::pipeline
