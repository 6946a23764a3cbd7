/*
 * Pins down how arguments are split between the restore helper and the application, and what the
 * helper answers. The mode decision and the parser are tested apart and then together, because an
 * argument list that does not select the helper must come through the parser with its restore
 * switch intact. The last cases cover the helper's argument count and the byte limit of its
 * message.
 */
#include "app/startup/entry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::app::startup {
namespace {

TEST(Entry, OnlyALeadingExactSwitchSelectsTheHelper) {
    const struct {
        std::vector<std::string> arguments;
        // The last two helper rows differ only in argument count: the mode depends on the first
        // argument alone, and a wrong number is left for the helper to report.
        EntryMode mode;
    } cases[] = {
        {{}, EntryMode::application},
        {{"project.zarn", "--zarn-prebuild-restore"}, EntryMode::application},
        {{"--ZARN-PREBUILD-RESTORE", "m.json"}, EntryMode::application},
        {{"--zarn-prebuild-restore=m.json"}, EntryMode::application},
        {{"--zarn-prebuild-restore"}, EntryMode::prebuild_restore_helper},
        {{"--zarn-prebuild-restore", "m.json"}, EntryMode::prebuild_restore_helper},
        {{"--zarn-prebuild-restore", "m.json", "x"}, EntryMode::prebuild_restore_helper},
    };
    for (const auto& c : cases) {
        // front() on an empty vector is undefined, so the row without arguments needs a label of
        // its own.
        SCOPED_TRACE(c.arguments.empty() ? "none" : c.arguments.front());
        EXPECT_EQ(decide_entry(c.arguments), c.mode);
    }
}

TEST(Entry, CommandLineKnowsItsSwitchesAndLeavesOtherOptionsForTheProjectOpens) {
    const std::vector<std::string> opening{"--headless", "Demo.zarn", "zarn://open?path=x"};
    const auto run = parse_command_line(opening);
    EXPECT_EQ(run.action, CommandLine::Action::run);
    EXPECT_TRUE(run.headless);
    EXPECT_EQ(run.other_arguments, (std::vector<std::string>{"Demo.zarn", "zarn://open?path=x"}));
    // Help wins over a switch given before it, in its long and its short form.
    for (const std::string help : {"--help", "-h"}) {
        const std::vector<std::string> arguments{"--headless", help};
        EXPECT_EQ(parse_command_line(arguments).action, CommandLine::Action::show_help);
    }
    EXPECT_FALSE(parse_command_line(std::vector<std::string>{}).headless);
    // Near misses of real switches: one letter short, an unknown letter, and a value attached with
    // an equals sign. Matching is on the whole argument, so each is passed on unchanged.
    for (const std::string unknown : {"--headles", "-x", "--help=1", "--zarn-prebuild-restore=m.json"}) {
        SCOPED_TRACE(unknown);
        // The unknown option stands in the middle to show that parsing goes on: --headless after
        // it still takes effect.
        const std::vector<std::string> arguments{"Demo.zarn", unknown, "--headless"};
        const auto line = parse_command_line(arguments);
        EXPECT_EQ(line.action, CommandLine::Action::run);
        EXPECT_TRUE(line.headless);
        EXPECT_EQ(line.other_arguments, (std::vector<std::string>{"Demo.zarn", unknown}));
    }
}

// Outside the helper every argument is the application's: the helper's switch in a later place or in
// another letter case is one for the project opens, beside our own switches.
TEST(Entry, TheHelperSwitchOutsideTheHelperIsAnArgumentForTheProjectOpens) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> others;
        bool headless;
    } cases[] = {
        {{"x.zarn", "--zarn-prebuild-restore"}, {"x.zarn", "--zarn-prebuild-restore"}, false},
        {{"--ZARN-PREBUILD-RESTORE", "m.json"}, {"--ZARN-PREBUILD-RESTORE", "m.json"}, false},
        {{"--headless", "--Zarn-Prebuild-Restore", "x.zarn"}, {"--Zarn-Prebuild-Restore", "x.zarn"}, true},
        {{"--headless", "x.zarn", "--zarn-prebuild-restore", "m.json"},
         {"x.zarn", "--zarn-prebuild-restore", "m.json"},
         true},
        {{}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "none" : c.arguments.front());
        // The parser is meant only for application arguments, so a row that selected the helper
        // would make the checks below meaningless.
        ASSERT_EQ(decide_entry(c.arguments), EntryMode::application);
        const auto line = parse_command_line(c.arguments);
        EXPECT_EQ(line.action, CommandLine::Action::run);
        EXPECT_EQ(line.headless, c.headless);
        // The order is checked too: removing our own switches must not rearrange the rest.
        EXPECT_EQ(line.other_arguments, c.others);
    }
}

TEST(Entry, HelperComplainsAboutItsArgumentCount) {
    EXPECT_EQ(run_prebuild_restore_helper({}), "missing manifest argument");
    // With an extra argument the manifest is not even read.
    const std::vector<std::string> extra{"/nonexistent/manifest.json", "x"};
    EXPECT_EQ(run_prebuild_restore_helper(extra), "unexpected extra helper argument");
    // The file does not exist, so all three counts stay at zero and the summary gives the reason.
    // Its wording after the colon is not compared.
    const std::vector<std::string> one{"/nonexistent/manifest.json"};
    EXPECT_TRUE(run_prebuild_restore_helper(one).starts_with(
        "Zarn prebuild restore: restored=0, unchanged=0, skipped=0\n- manifest unavailable: "));
}

TEST(Entry, HelperMessageIsCutAtACharacterBoundary) {
    EXPECT_EQ(helper_message_line(""), "\n");
    // The limit applies before the newline: 5000 bytes become 4096 plus one, and a text of exactly
    // 4096 bytes loses nothing.
    EXPECT_EQ(helper_message_line(std::string(5000, 'a')), std::string(4096, 'a') + "\n");
    EXPECT_EQ(helper_message_line(std::string(4096, 'a')), std::string(4096, 'a') + "\n");
    // A three-byte character starting at byte 4094 would be split by the cut.
    const std::string text = std::string(4094, 'a') + "\xE4\xB8\xAD" + "tail";
    // The character fills bytes 4094 to 4096 and only two of them fit. It is dropped whole, and
    // the text ends at 4094 bytes.
    EXPECT_EQ(helper_message_line(text), std::string(4094, 'a') + "\n");
    const std::string later = std::string(4095, 'a') + "\xE4\xB8\xAD";
    // Here just the first byte of the character would fit, so the cut moves back by one to 4095.
    EXPECT_EQ(helper_message_line(later), std::string(4095, 'a') + "\n");
}

}  // namespace
}  // namespace zarn::app::startup
