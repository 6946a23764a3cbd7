/*
 * Tests the command parser on plain strings and the link shape check on a small build tree in a
 * temporary folder. The fixture writes the files, wraps a group text in a full linker command and
 * passes it on as a captured line, so a row needs to state just what lies inside the group.
 * Failures are compared by their full message, which also pins down which check fires first when
 * an input breaks several.
 */
#include "engine/native_relink/esp32/native_link_command.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The accepted rows cover quotes of one kind inside the other, backslashes kept as they are,
// quotes in the middle of a token, and a no-break space (bytes C2 A0) as a separator.
TEST(NativeLinkCommand, SplitsWithoutShellSemantics) {
    using Tokens = std::vector<std::string>;
    struct Row {
        std::string text;
        Tokens tokens;
    };
    const Row rows[] = {
        {"ld \"a b\" 'say \"hi\"'", {"ld", "a b", "say \"hi\""}},
        {"  ld\t-o  x.elf ", {"ld", "-o", "x.elf"}},
        {"ld C:\\b\\x.o", {"ld", "C:\\b\\x.o"}},
        {"ld \"a|b>c\" x\"y z\"w", {"ld", "a|b>c", "xy zw"}},
        {"ld\xC2\xA0x", {"ld", "x"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto tokens = parse_native_link_command(row.text);
        ASSERT_TRUE(tokens.has_value()) << tokens.error().text();
        EXPECT_EQ(*tokens, row.tokens);
    }
    struct Bad {
        std::string text;
        std::string error;
    };
    // Sizes sit one past their limits: 32'769 for a token and 1'048'577 for the text. The long
    // text is also an over-long token, but the text limit is tested first and gives the message.
    const Bad bad[] = {
        {"ld a | b", "UnsupportedLibrarySemantics: native link command requires shell semantics"},
        {"ld >x", "UnsupportedLibrarySemantics: native link command requires shell semantics"},
        {"ld a;b", "UnsupportedLibrarySemantics: native link command requires shell semantics"},
        {"\"\"", "InvalidInput: native link command contains an empty or over-bound token"},
        {"ld " + std::string(32'769, 'x'), "InvalidInput: native link command contains an empty or over-bound token"},
        {"ld 'open", "InvalidInput: native link command contains an unterminated quote"},
        {"ld\nx", "BoundExceeded: native link command exceeds its bounded text contract"},
        {std::string(1'048'577, 'x'), "BoundExceeded: native link command exceeds its bounded text contract"},
        {"   ", "BoundExceeded: native link command token count is outside its bounded contract"},
    };
    for (const Bad& row : bad) {
        // Cut to 40 bytes so that a failure in the megabyte row does not flood the log.
        SCOPED_TRACE(row.text.substr(0, 40));
        auto tokens = parse_native_link_command(row.text);
        ASSERT_FALSE(tokens.has_value());
        EXPECT_EQ(tokens.error().text(), row.error);
    }
    // "ld" plus 4096 more tokens makes 4097, one too many.
    std::string many = "ld";
    for (int i = 0; i < 4096; ++i) {
        many += " t";
    }
    EXPECT_EQ(parse_native_link_command(many).error().text(),
              "BoundExceeded: native link command token count is outside its bounded contract");
}

TEST(NativeLinkCommand, ResponseTextJoinsItsLines) {
    EXPECT_EQ(*normalize_response_text("-lm\r\n-lc\r\n"), *normalize_response_text("-lm\n-lc\n"));
    EXPECT_EQ(*normalize_response_text("-lm\n-lc"), (std::vector<std::string>{"-lm", "-lc"}));
    // The length 4 keeps the trailing NUL in the string; without it the text would be a plain
    // "-lm" and pass.
    EXPECT_EQ(normalize_response_text(std::string("-lm\0", 4)).error().text(),
              "BoundExceeded: native link response file exceeds its bounded text contract");
}

// Holds a build tree with objects and a Core archive, plus one object outside it. The files
// contain a single byte because the check looks at paths, not contents.
class NativeLinkInputs : public ::testing::Test {
protected:
    NativeLinkInputs() {
        // The capital .O shows that the extension ignores case; the .obj serves as an object
        // placed after the Core.
        for (const char* name : {"sketch/s.ino.cpp.o", "libraries/A/a.cpp.o", "libraries/A/b.cpp.O", "core/core.a",
                                 "libraries/A/c.obj"}) {
            testing::write_tree_file(build() / name, "x");
        }
        testing::write_tree_file(m_dir / "outside/o.o", "x");
    }

    fs::path build() const { return m_dir / "build"; }

    // Puts the group text between the start and end tokens of a complete command. The build folder
    // is also the launch folder, so relative names such as core/core.a resolve inside it. Its path
    // goes in unquoted, so a temporary folder with a space in its name would split into two
    // tokens.
    Result<Esp32NativeLinkInputs> check(const std::string& group) const {
        pipeline::LinkCommandCapture capture;
        capture.lines.push_back("/t/ld -o " + (build() / "s.elf").string() + " -Wl,--start-group " + group +
                                " -Wl,--end-group -lm");
        return check_esp32_native_link_inputs(capture, build(), build() / "core/core.a", build());
    }

    TempDir m_dir;
};

TEST_F(NativeLinkInputs, GroupOpensWithBuildObjectsThenTheCore) {
    // Mixes both quote styles with a bare name, and puts a library option and an archive path
    // after the Core, where they are allowed.
    auto inputs = check("\"sketch/s.ino.cpp.o\" 'libraries/A/a.cpp.o' libraries/A/b.cpp.O core/core.a -lstdc++ /t/libx.a");
    ASSERT_TRUE(inputs.has_value()) << inputs.error().message;
    // The check returns canonical paths, so the expected ones must be canonical too, in case the
    // temporary folder is reached through a link.
    const fs::path canonical = fs::canonical(build());
    EXPECT_EQ(inputs->working_dir, canonical);
    EXPECT_EQ(inputs->ordered_objects,
              (std::vector<fs::path>{canonical / "sketch/s.ino.cpp.o", canonical / "libraries/A/a.cpp.o",
                                     canonical / "libraries/A/b.cpp.O"}));
    EXPECT_EQ(inputs->argv.front(), "/t/ld");
}

TEST_F(NativeLinkInputs, RefusesEveryOtherShape) {
    struct Row {
        std::string group;
        std::string error;
    };
    const std::string outside = (m_dir / "outside/o.o").string();
    // In order: no object before the Core, the Core named twice in two spellings, the Core behind
    // the group end, an object after the Core, a repeated object, and a second group start. In the
    // third row the helper adds its own group end as well, so there are two.
    const Row rows[] = {
        {"core/core.a sketch/s.ino.cpp.o", "ESP32 native link command has no unique object/Core boundary"},
        {"sketch/s.ino.cpp.o core/core.a " + (build() / "core/core.a").string(),
         "ESP32 native link command has no unique object/Core boundary"},
        {"sketch/s.ino.cpp.o -Wl,--end-group core/core.a",
         "ESP32 native link command has no unique Core/end-group boundary"},
        {"sketch/s.ino.cpp.o core/core.a libraries/A/c.obj",
         "ESP32 native link command contains an object after the Core archive"},
        {"sketch/s.ino.cpp.o sketch/s.ino.cpp.o core/core.a", "ESP32 native link command repeats an object input"},
        {"sketch/s.ino.cpp.o -Wl,--start-group core/core.a",
         "ESP32 native link command has an ambiguous --start-group boundary"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group);
        auto inputs = check(row.group);
        ASSERT_FALSE(inputs.has_value());
        EXPECT_EQ(inputs.error().message, row.error);
    }
    // This file exists, so it resolves and then fails for lying outside the build folder, not for
    // being unavailable.
    auto foreign = check(outside + " core/core.a");
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().message,
              "ESP32 native link input is not a build-owned object: " + fs::canonical(outside).string());
    // The message shows the token joined to the canonical launch folder, since the file itself
    // cannot be resolved.
    auto missing = check("sketch/none.o core/core.a");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "ESP32 native link object is unavailable: " + (fs::canonical(build()) / "sketch/none.o").string());
}

TEST_F(NativeLinkInputs, CountsTheObservedLinkLines) {
    pipeline::LinkCommandCapture none;
    EXPECT_EQ(check_esp32_native_link_inputs(none, build(), build() / "core/core.a", build()).error().message,
              "ESP32 native baseline must expose exactly one verbose link command (observed 0)");
    pipeline::LinkCommandCapture two;
    two.lines = {"ld a", "ld b"};
    EXPECT_EQ(check_esp32_native_link_inputs(two, build(), build() / "core/core.a", build()).error().message,
              "ESP32 native baseline must expose exactly one verbose link command (observed 2)");
    // The two lines are still there, so the changed message shows that overflow is tested before
    // the count.
    two.overflow = true;
    EXPECT_EQ(check_esp32_native_link_inputs(two, build(), build() / "core/core.a", build()).error().message,
              "ESP32 native link command exceeded its bounded evidence buffer");
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
