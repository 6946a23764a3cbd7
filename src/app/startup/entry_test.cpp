#include "app/startup/entry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::app::startup {
namespace {

TEST(Entry, OnlyALeadingExactSwitchSelectsTheHelper) {
    const struct {
        std::vector<std::string> arguments;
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
        SCOPED_TRACE(c.arguments.empty() ? "none" : c.arguments.front());
        EXPECT_EQ(decide_entry(c.arguments), c.mode);
    }
}

TEST(Entry, HelperComplainsAboutItsArgumentCount) {
    EXPECT_EQ(run_prebuild_restore_helper({}), "missing manifest argument");
    // With an extra argument the manifest is not even read.
    const std::vector<std::string> extra{"/nonexistent/manifest.json", "x"};
    EXPECT_EQ(run_prebuild_restore_helper(extra), "unexpected extra helper argument");
    const std::vector<std::string> one{"/nonexistent/manifest.json"};
    EXPECT_TRUE(run_prebuild_restore_helper(one).starts_with(
        "Zarn prebuild restore: restored=0, unchanged=0, skipped=0\n- manifest unavailable: "));
}

TEST(Entry, HelperMessageIsCutAtACharacterBoundary) {
    EXPECT_EQ(helper_message_line(""), "\n");
    EXPECT_EQ(helper_message_line(std::string(5000, 'a')), std::string(4096, 'a') + "\n");
    EXPECT_EQ(helper_message_line(std::string(4096, 'a')), std::string(4096, 'a') + "\n");
    // A three-byte character starting at byte 4094 would be split by the cut.
    const std::string text = std::string(4094, 'a') + "\xE4\xB8\xAD" + "tail";
    EXPECT_EQ(helper_message_line(text), std::string(4094, 'a') + "\n");
    const std::string later = std::string(4095, 'a') + "\xE4\xB8\xAD";
    EXPECT_EQ(helper_message_line(later), std::string(4095, 'a') + "\n");
}

}  // namespace
}  // namespace zarn::app::startup
