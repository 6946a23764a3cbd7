#include "platform/process/child_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::process {
namespace {

using Clock = std::chrono::steady_clock;

std::string read_all(const Fd& fd) {
    std::string text;
    char buffer[4096];
    while (true) {
        const auto count = read_pipe(fd, buffer, nullptr);
        if (!count || **count == 0) {
            return text;
        }
        text.append(buffer, **count);
    }
}

ProcessCommand shell(std::string script) {
    ProcessCommand piped = make_command("sh", {"-c", std::move(script)});
    piped.stdout_mode = StreamMode::pipe;
    return piped;
}

TEST(ChildProcess, PassesArgumentsVerbatimWithoutAShell) {
    ProcessCommand printf = make_command("printf", {"%s|", "a b", "$HOME", "*", "'q'"});
    printf.stdout_mode = StreamMode::pipe;
    auto child = ChildProcess::spawn(printf);
    ASSERT_TRUE(child.has_value()) << child.error().message;
    const Fd out = child->take_stdout();
    EXPECT_EQ(read_all(out), "a b|$HOME|*|'q'|");
    EXPECT_EQ(child->wait().value(), (ExitStatus{0, 0}));
}

TEST(ChildProcess, AppliesEnvironmentEditsAndWorkingDirectory) {
    testing::TempDir folder;
    ::setenv("ZARN_PROCESS_TEST_REMOVED", "present", 1);
    ProcessCommand script = shell(
        "printf '%s,%s,' \"$ZARN_PROCESS_TEST_SET\" "
        "\"${ZARN_PROCESS_TEST_REMOVED:-gone}\"; pwd");
    script.environment = {{"ZARN_PROCESS_TEST_SET", "v=1"}, {"ZARN_PROCESS_TEST_REMOVED", std::nullopt}};
    script.working_directory = folder.path();
    auto child = ChildProcess::spawn(script);
    ASSERT_TRUE(child.has_value());
    const Fd out = child->take_stdout();
    EXPECT_EQ(read_all(out), "v=1,gone," + std::filesystem::canonical(folder.path()).string() + "\n");
    ::unsetenv("ZARN_PROCESS_TEST_REMOVED");
}

TEST(ChildProcess, RunsInItsOwnProcessGroup) {
    auto child = ChildProcess::spawn(shell("cut -d' ' -f5 /proc/$$/stat"));
    ASSERT_TRUE(child.has_value());
    const Fd out = child->take_stdout();
    EXPECT_EQ(std::stoul(read_all(out)), child->pid());
    EXPECT_NE(static_cast<pid_t>(child->pid()), ::getpgrp());
}

TEST(ChildProcess, StartFailureNamesTheSystemError) {
    auto child = ChildProcess::spawn(make_command("/nonexistent/zarn-program", {}));
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().stage, SpawnStage::start);
    EXPECT_EQ(child.error().message, "No such file or directory");
}

TEST(ChildProcess, ReportsExitCodesAndKillingSignals) {
    auto exits = ChildProcess::spawn(make_command("sh", {"-c", "exit 3"}));
    ASSERT_TRUE(exits.has_value());
    EXPECT_EQ(exits->wait().value(), (ExitStatus{3, 0}));
    // The status stays readable: the child is not reaped while its owner lives.
    EXPECT_EQ(exits->try_wait().value(), std::optional(ExitStatus{3, 0}));

    auto killed = ChildProcess::spawn(make_command("sleep", {"60"}));
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->try_wait().value(), std::optional<ExitStatus>());
    ASSERT_TRUE(killed->kill().has_value());
    EXPECT_EQ(killed->wait().value(), (ExitStatus{128 + SIGKILL, SIGKILL}));
}

TEST(ChildProcess, WaitEndsAtTheDeadlineOrWhenWokenUp) {
    auto child = ChildProcess::spawn(make_command("sleep", {"60"}));
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait_until(Clock::now() + std::chrono::milliseconds(5)).value(),
              std::optional<ExitStatus>());
    Wakeup wakeup;
    wakeup.raise();
    EXPECT_EQ(child->wait_until(Clock::time_point::max(), &wakeup).value(), std::optional<ExitStatus>());
}

TEST(ChildProcess, ClosedStdinAndDiscardedOutput) {
    ProcessCommand cat = make_command("cat", {});
    cat.stdout_mode = StreamMode::discard;
    auto child = ChildProcess::spawn(cat);
    ASSERT_TRUE(child.has_value());
    EXPECT_FALSE(child->take_stdout().valid());
    EXPECT_EQ(child->wait().value(), (ExitStatus{0, 0}));
}

TEST(TreeMembers, FollowsTheGroupAndDescendantsThatLeftIt) {
    // 100 is the root; 101 a group member; 102 a child of the root in its own session; 103 a grandchild
    // below 102; 104 the child of a group member that moved away; 200 and 201 are unrelated.
    const std::vector<ProcessEntry> processes = {
        {1, 0, 1},       {100, 50, 100},  {101, 1, 100}, {102, 100, 102},
        {103, 102, 102}, {104, 101, 104}, {200, 1, 200}, {201, 200, 100 + 100},
    };
    EXPECT_EQ(tree_members(processes, 100), (std::set<pid_t>{101, 102, 103, 104}));
    EXPECT_EQ(tree_members(processes, 300), std::set<pid_t>());
}

TEST(KillProcessTree, NeverTargetsTheCallerAndReportsAMissingGroup) {
    EXPECT_FALSE(kill_process_tree(static_cast<std::uint32_t>(::getpid())).success);
    EXPECT_FALSE(kill_process_tree(1).success);
    auto child = ChildProcess::spawn(make_command("true", {}));
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->wait().has_value());
    // An ended but unreaped leader still holds its group, so the kill reaches it.
    EXPECT_TRUE(child->kill_tree().success);
}

}  // namespace
}  // namespace zarn::platform::process
