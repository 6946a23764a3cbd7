#include "cli/sketch/line_marker.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/text/split.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::sketch {
namespace {

using testing::TempDir;

TEST(LineMarker, ReadsAMarkersNumberFileAndFlags) {
    const struct {
        std::string_view line;
        std::optional<LineMarker> marker;
    } cases[] = {
        {R"(# 1 "m.c")", LineMarker{"1", "m.c", ""}},
        {R"(# 12 "/a/b.h" 1 3 4)", LineMarker{"12", "/a/b.h", " 1 3 4"}},
        {R"(# 3 "a\"b\\c\nd" 2)", LineMarker{"3", "a\"b\\c\nd", " 2"}},
        {R"(# 0 "<built-in>")", LineMarker{"0", "<built-in>", ""}},
        {"#pragma once", std::nullopt},
        {"# define X 1", std::nullopt},
        {R"(#1 "m.c")", std::nullopt},
        {R"(# 1x "m.c")", std::nullopt},
        {R"(# 1 "cut short)", std::nullopt},
        {R"(# 1 "a"b)", std::nullopt},
        {R"(int x = 1; // # 1 "m.c")", std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.line);
        const auto marker = parse_line_marker(item.line);
        ASSERT_EQ(marker.has_value(), item.marker.has_value());
        if (marker) {
            EXPECT_EQ(marker->line_number, item.marker->line_number);
            EXPECT_EQ(marker->file, item.marker->file);
            EXPECT_EQ(marker->flags, item.marker->flags);
        }
    }
}

// What the real preprocessors write for a folder whose name holds a quote, a backslash, a tab, a newline
// and a letter beyond ASCII: the host's gcc escapes the newline and reads back as the folder's name;
// avr-gcc writes it as it is, so its marker is cut short, and a reader that must know every file can
// tell.
TEST(LineMarker, ReadsTheFileNamesThePreprocessorsWriteOrTellsAMarkerCutShort) {
    const std::string folder = "q\"b\\c\tt\nn \xC3\xA9";
    const struct {
        const char* compiler;
        bool names_the_file;
    } compilers[] = {{"g++", true}, {"avr-g++", false}};
    for (const auto& item : compilers) {
        SCOPED_TRACE(item.compiler);
        ZARN_REQUIRE_TOOL(item.compiler);
        TempDir temp;
        testing::write_tree_file(temp / folder / "h.h", "int x;\n");
        testing::write_file(temp / "m.c", "#include \"h.h\"\nint y;\n");
        const auto run = testing::run_command("cd '" + temp.path().string() + "' && " + item.compiler + " -E -I '" +
                                              folder + "' m.c");
        ASSERT_EQ(run.exit_code, 0) << run.output;
        bool named = false;
        bool cut_short = false;
        for (const std::string_view line : text::split_lines(run.output)) {
            const auto marker = parse_line_marker(line);
            named = named || (marker && marker->file == folder + "/h.h");
            cut_short = cut_short || (starts_as_line_marker(line) && !marker);
        }
        EXPECT_EQ(named, item.names_the_file) << run.output;
        EXPECT_EQ(cut_short, !item.names_the_file) << run.output;
    }
}

}  // namespace
}  // namespace zarn::cli::sketch
