/*
 * Runs the tarvo program as a child process and checks the code page number it prints for a given
 * locale, and how it fails when its output cannot be written. All tests but the last build a shell
 * line with a cleared environment and compare exit code and text exactly. The broken pipe test
 * spawns the program directly, because it needs control over both ends of the pipes.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace {

using zarn::testing::read_file;
using zarn::testing::run_command;
using zarn::testing::TempDir;

const std::string k_tarvo = ::zarn::testing::program_path("tarvo").string();

// The shell line that runs tarvo in a clean locale environment with `settings` added.
std::string tarvo_line(const std::string& settings, const std::string& redirections = "") {
    // `env -i` drops inherited LANG and LC_* values, which would otherwise decide the result.
    // Nothing is quoted, so `settings` may hold several assignments and `redirections` may start
    // with arguments.
    return "env -i " + settings + " " + k_tarvo + " " + redirections;
}

TEST(Tarvo, PrintsUtf8CodePage) {
    const auto result = run_command(tarvo_line("LANG=C.UTF-8"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "65001\n");
}

TEST(Tarvo, PlainCLocaleIsAscii) {
    const auto result = run_command(tarvo_line("LC_ALL=C"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "20127\n");
}

TEST(Tarvo, PrintsGbkCodePageForAGeneratedChineseLocale) {
    ZARN_REQUIRE_TOOL("localedef");
    TempDir locales;
    // localedef warns (exit 1) about charmap details while still writing the locale; its output decides.
    run_command("localedef -i zh_CN -f GBK " + (locales / "zh_CN.GBK").string() + " 2>&1");
    ASSERT_TRUE(std::filesystem::exists(locales / "zh_CN.GBK" / "LC_CTYPE"));

    // LOCPATH names the parent folder, as the C library looks in it for a folder called like the
    // locale.
    const auto result = run_command(tarvo_line("LOCPATH=" + locales.path().string() + " LC_ALL=zh_CN.GBK"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "936\n");
}

TEST(Tarvo, FileOutputIsDigitsAndOneLineFeedWhateverTheArguments) {
    TempDir dir;
    for (const std::string arguments : {"", "--help -x 'extra words'"}) {
        SCOPED_TRACE(arguments);
        const auto out = dir / "out.txt";
        const auto result = run_command(tarvo_line("LANG=C.UTF-8", arguments + " > " + out.string()));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(read_file(out), "65001\n");
    }
}

TEST(Tarvo, ClosedStandardOutputFailsWithAMessage) {
    // The order matters: standard error first becomes a copy of the captured output, then standard
    // output is closed. Reversed, the message would have nowhere to go.
    const auto result = run_command(tarvo_line("LANG=C.UTF-8", "2>&1 >&-"));
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.output, "tarvo: cannot write to standard output: Bad file descriptor\n");
}

TEST(Tarvo, BrokenPipeFailsWithAMessage) {
    int output[2];
    int errors[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    // No reader is left on the output pipe before tarvo starts, so its write must fail.
    ::close(output[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so descriptors 1 and 2 survive into
    // tarvo while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    char* const argv[] = {const_cast<char*>(k_tarvo.c_str()), nullptr};
    char* const envp[] = {const_cast<char*>("LANG=C.UTF-8"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, k_tarvo.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ::close(errors[1]);

    std::string message;
    char buffer[256];
    ssize_t count = 0;
    // End of file comes only because the parent closed its own errors[1] above. Reading before
    // waitpid also keeps the child from blocking on a full pipe.
    while ((count = ::read(errors[0], buffer, sizeof buffer)) > 0) {
        message.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(errors[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // SIGPIPE kills a process by default, so a normal exit shows that tarvo lived on to report the
    // error.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(message, "tarvo: cannot write to standard output: Broken pipe\n");
}

}  // namespace
