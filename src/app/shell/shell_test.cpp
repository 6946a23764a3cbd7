#include "app/shell/shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

namespace zarn::app::shell {
namespace {

class NoCommands final : public CommandHandler {
public:
    void handle(CommandCall, CommandReply reply) override { reply(std::unexpected(json::Value("none"))); }
};

ShellOptions headless_options() {
    ShellOptions options;
    options.mode = ShellMode::headless;
    options.preferred_ports = {0};
    return options;
}

TEST(Shell, HeadlessServesTheProtocolsUrlUntilAskedToStop) {
    NoCommands commands;
    auto shell = Shell::start(headless_options(), commands);
    ASSERT_TRUE(shell) << shell.error().message;
    EXPECT_TRUE(
        std::regex_match((*shell)->url(), std::regex(R"(http://127\.0\.0\.1:\d+/#token=[0-9a-f]{32})")));
    // A stop asked for before the loop runs still ends it.
    (*shell)->request_stop();
    EXPECT_TRUE((*shell)->run());
}

// The workers that wait for the user's answer are joined after `run`: a question still open when the loop
// ends is answered no by then, and one asked later is answered no at once, so the shutdown never waits on
// an answer nobody can give.
TEST(Shell, EveryOpenQuestionIsAnsweredNoWhenTheLoopEnds) {
    NoCommands commands;
    auto shell = Shell::start(headless_options(), commands);
    ASSERT_TRUE(shell) << shell.error().message;
    std::optional<bool> open;
    std::optional<bool> later;
    (*shell)->ask_user("main", CoreQuestion{json::Value(json::Object{}), "t", "m"}, [&](bool yes) { open = yes; });
    EXPECT_FALSE(open);
    (*shell)->request_stop();
    ASSERT_TRUE((*shell)->run());
    EXPECT_EQ(open, false);
    (*shell)->ask_user("main", CoreQuestion{json::Value(json::Object{}), "t", "m"}, [&](bool yes) { later = yes; });
    EXPECT_EQ(later, false);
}

TEST(Shell, DesktopWithoutADisplayFailsToStart) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    NoCommands commands;
    ShellOptions options = headless_options();
    options.mode = ShellMode::desktop;
    auto shell = Shell::start(std::move(options), commands);
    ASSERT_FALSE(shell);
    EXPECT_EQ(shell.error().message, "Cannot open the display");
}

TEST(Shell, SaysWhyNoDisplayCanBeUsed) {
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DISPLAY");
    EXPECT_EQ(display_unavailable_reason(), "No display is set (neither DISPLAY nor WAYLAND_DISPLAY)");
    ::setenv("DISPLAY", ":9876", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    EXPECT_EQ(display_unavailable_reason(), "Cannot open the display");
    ::unsetenv("DISPLAY");
    ::unsetenv("GDK_BACKEND");
}

}  // namespace
}  // namespace zarn::app::shell
