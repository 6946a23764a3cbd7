/*
 * Checks the root sketch guard and the flash_args recipe reader against real files in a temporary
 * folder, and the echo parser on plain strings. Refusals are matched by their exact message, which
 * tells at which step the check stopped. The recipe test also looks at the disk afterwards, since
 * a refused recipe must write nothing.
 */
#include "engine/fast_relink/root_sketch.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

TEST(RootSketch, OnlyTheExactOrdinaryFileInsideTheProjectPasses) {
    const TempDir dir;
    const std::string code = "void setup() {}\nvoid loop() {}\n";
    write_tree_file(dir / "Blink/Blink.ino", code);
    // The trailing slash leaves the path without a last part, so this also covers finding the name
    // "Blink" one step up.
    const auto checked = check_fast_relink_root_sketch(dir / "Blink/", code);
    ASSERT_TRUE(checked) << checked.error().message;
    // The expected path is resolved too, as the temporary folder may lie behind a link.
    EXPECT_EQ(*checked, fs::canonical(dir / "Blink/Blink.ino"));

    write_tree_file(dir / "Crlf/Crlf.ino", "void setup() {}\r\nvoid loop() {}\r\n");
    // The linked file has the right name and the right bytes, so only its being a link can cause
    // the refusal.
    write_tree_file(dir / "elsewhere/Linked.ino", code);
    fs::create_directories(dir / "Linked");
    fs::create_symlink(dir / "elsewhere/Linked.ino", dir / "Linked/Linked.ino");
    fs::create_directories(dir / "Folder/Folder.ino");
    // "Missing" is a folder without a sketch, whereas "Absent" is never created; they fail at
    // different steps.
    fs::create_directories(dir / "Missing");
    for (const auto& [project, message] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Crlf", "Fast Relink root sketch does not match the requested source bytes"},
             {"Linked", "Fast Relink root sketch is not a regular file"},
             {"Folder", "Fast Relink root sketch is not a regular file"},
             {"Missing", "cannot inspect Fast Relink root sketch"},
             {"Absent", "cannot canonicalize Fast Relink project directory"}}) {
        SCOPED_TRACE(project);
        const auto refused = check_fast_relink_root_sketch(dir / project, code);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, message);
    }
    // The root folder has no name from which a sketch name could be made.
    EXPECT_EQ(root_sketch_file_name("/").error().message,
              "Fast Relink project directory has no valid basename");
}

TEST(EchoRedirect, QuotesProtectAndTargetsEndAtBlanks) {
    using R = std::optional<EchoRedirect>;
    // The accepted rows show the keyword in capitals, a '>' inside quotes, a target with a blank
    // in it, and words after the target being dropped. The refused ones have a tab after echo, an
    // open quote, no text, no target, or another command.
    for (const auto& [part, expected] : std::initializer_list<std::pair<std::string_view, R>>{
             {" ECHO --flash_mode dio > /b/flash_args ", EchoRedirect{"--flash_mode dio", "/b/flash_args"}},
             {"echo \"a > b\" >> '/b/my args' tail", EchoRedirect{"\"a > b\"", "/b/my args"}},
             {"echo x >/b/f more", EchoRedirect{"x", "/b/f"}},
             {"echo\tx > /b/f", std::nullopt},
             {"echo 'x > /b/f", std::nullopt},
             {"echo > /b/f", std::nullopt},
             {"echo x > ", std::nullopt},
             {"copy x /b/f", std::nullopt}}) {
        SCOPED_TRACE(part);
        EXPECT_EQ(parse_echo_redirect(part), expected);
    }
}

TEST(FlashArgsRecipe, WritesTheEchoedLinesOnlyIntoTheExpectedFile) {
    const TempDir dir;
    const fs::path build = fs::canonical(dir.path());
    const fs::path expected = build / "flash_args";
    const std::string target = expected.string();
    // The "cmd /c" prefix is dropped, and the two echoes become two lines of one file.
    const auto written = parse_flash_args_recipe_target(
        "cmd /c echo --flash_mode dio > " + target + " && echo 0x1000 boot.bin >> " + target, expected);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, expected);
    EXPECT_EQ(read_file(expected), "--flash_mode dio\n0x1000 boot.bin\n");

    // Removed so that the last check can tell whether a refused recipe wrote the file again.
    fs::remove(expected);
    // Each recipe starts with a good echo and fails later: on another command, on a blank piece
    // between two "&&", and on the empty piece after a trailing "&&".
    for (const std::string& recipe :
         {"echo a > " + target + " && copy x y", "echo a > " + target + " && && echo b > " + target,
          "echo a > " + target + " &&"}) {
        SCOPED_TRACE(recipe);
        EXPECT_EQ(parse_flash_args_recipe_target(recipe, expected), std::nullopt);
    }
    // The first target is right and the second is not, which gives an error and leaves no file
    // with only the first line.
    const auto outside =
        parse_flash_args_recipe_target("echo a > " + target + " && echo b > /tmp/elsewhere", expected);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, "flash_args recipe target is outside the current build: expected " +
                                           target + ", got /tmp/elsewhere");
    EXPECT_FALSE(fs::exists(expected));
}

}  // namespace
}  // namespace zarn::engine::fast_relink
