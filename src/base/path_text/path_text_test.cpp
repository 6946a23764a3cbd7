/*
 * Tables of inputs and exact results pin down the path helpers, one test per helper or closely
 * related pair. The paths are plain values and no test needs a file to exist. Expected texts are
 * written as raw UTF-8 bytes, so a change in how invalid bytes are replaced or escaped shows up as
 * a failed comparison.
 */
#include "base/path_text/path_text.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::path_text {
namespace {

// Letter case is kept: a header named in another case is another file to the compiler.
TEST(PathMatchKeys, GivesWholeTextAndFinalSegment) {
    // A trailing slash leaves an empty final segment, so the first row has one key. "Servo" has
    // one key because its final segment equals the whole text. In the "Foo Bar" row the segment is
    // trimmed again by itself, while the whole-text key keeps the blank after the slash.
    const struct {
        std::string input;
        std::vector<std::string> keys;
    } cases[] = {
        {"  C:\\Libs\\Servo\\  ", {"C:/Libs/Servo/"}},
        {"C:\\Libs\\Servo", {"C:/Libs/Servo", "Servo"}},
        {"Servo", {"Servo"}},
        {"EEPROM.h", {"EEPROM.h"}},
        {"eeprom.h", {"eeprom.h"}},
        {"/opt/Lib/ Foo Bar ", {"/opt/Lib/ Foo Bar", "Foo Bar"}},
        {"   ", {}},
        {"", {}},
        {"\xC3\x89t\xC3\xA9/X", {"\xC3\x89t\xC3\xA9/X", "X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(path_match_keys(c.input), c.keys);
    }
}

TEST(ToForwardSlashPath, OnlySwapsSeparators) {
    EXPECT_EQ(to_forward_slash_path(std::string_view("C:\\Users\\Me\\Sketch.ino")), "C:/Users/Me/Sketch.ino");
    EXPECT_EQ(to_forward_slash_path(std::filesystem::path("/home/Me/a\\b")), "/home/Me/a/b");
    // A lone 0xFF is not valid UTF-8, so it comes back as the three bytes of U+FFFD.
    EXPECT_EQ(to_forward_slash_path(std::filesystem::path("/tmp/\xFF")), "/tmp/\xEF\xBF\xBD");
}

TEST(StripVerbatimPathPrefix, RemovesOnlyTheExactPrefixes) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"\\\\?\\C:\\x", "C:\\x"},
        {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
        {"\\\\?\\unc\\server", "unc\\server"},  // the UNC marker is case-sensitive
        {"\\\\server\\share", "\\\\server\\share"},
        {"/home/me", "/home/me"},
        {"\\\\?", "\\\\?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(strip_verbatim_path_prefix(std::string_view(c.input)), c.expected);
        // The path overload goes through the same text conversion and must give the same result.
        // Comparing native() checks the stored characters, not path equality, which compares
        // components.
        EXPECT_EQ(strip_verbatim_path_prefix(std::filesystem::path(c.input)).native(), c.expected);
    }
}

TEST(QuotedPathText, EscapesLikeALogLine) {
    // The row with a NUL passes its length of 9, since building the string from the bare literal
    // would stop at the NUL. Printable non-ASCII text stays as it is, while the zero-width space
    // U+200B is escaped by its hex code.
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"C:\\Users\\me\\Documents\\Zarn", "\"C:\\\\Users\\\\me\\\\Documents\\\\Zarn\""},
        {"/a \"b\"", "\"/a \\\"b\\\"\""},
        {"x\ny\rz\tw", "\"x\\ny\\rz\\tw\""},
        {std::string("nul\0bell\x07", 9), "\"nul\\u{0}bell\\u{7}\""},
        {"/\xE4\xB8\xAD\xE6\x96\x87", "\"/\xE4\xB8\xAD\xE6\x96\x87\""},
        {"zw\xE2\x80\x8Bsp", "\"zw\\u{200b}sp\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(quoted_path_text(c.input), c.expected);
    }
}

TEST(EntryName, NeedsValidUtf8) {
    EXPECT_EQ(entry_name("/libs/Servo"), "Servo");
    EXPECT_EQ(entry_name("/libs/\xFF"), std::nullopt);
    // A trailing slash leaves the path without a final name, which counts as none and not as an
    // empty name.
    EXPECT_EQ(entry_name("/libs/"), std::nullopt);
}

TEST(PathNotYetSeen, ComparesForwardSlashForms) {
    const std::set<std::string, std::less<>> seen = {"C:/libs/Servo"};
    EXPECT_FALSE(path_not_yet_seen(std::filesystem::path("C:\\libs\\Servo"), seen));
    EXPECT_TRUE(path_not_yet_seen(std::filesystem::path("C:\\libs\\servo"), seen));
}

TEST(PathBelow, ComparesWholeComponents) {
    EXPECT_EQ(path_below("/b/build/x/y.rsp", "/b/build"), std::filesystem::path("x/y.rsp"));
    // The root itself is found with nothing below it: an empty path, which is distinct from no
    // result.
    EXPECT_EQ(path_below("/b/build", "/b/build/"), std::filesystem::path());
    // As plain text "/b/build" is a prefix of "/b/build2/y.rsp", but the components "build" and
    // "build2" differ.
    EXPECT_FALSE(path_below("/b/build2/y.rsp", "/b/build"));
    EXPECT_FALSE(path_below("/b", "/b/build"));
    EXPECT_TRUE(is_same_or_below("/b/build/x", "/b/build/"));
    EXPECT_FALSE(is_same_or_below("/b/builds", "/b/build"));
}

TEST(ToolSafePath, RefusesNamesToolsWouldReadAsArguments) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"Lib/src/a.c", true},
        {"Lib/src/a b-c@d.cpp", true},
        {"Lib/src/", true},
        {R"(Lib/src/a.c" -wrapper /bin/sh,-c,touch${IFS}/tmp/PWNED "-DZ.c)", false},
        {"Lib/src/it's.c", false},
        {"Lib/-wrapper.c", false},
        {"-Lib/a.c", false},
        {"Lib/@options", false},
        {"Lib/a\nb.c", false},
        {"Lib/a\x7f.c", false},
    };
    for (const auto& [path, safe] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(is_tool_safe_path(path), safe);
    }
}

}  // namespace
}  // namespace zarn::path_text
