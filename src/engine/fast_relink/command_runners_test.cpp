#include "engine/fast_relink/command_runners.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

TEST(StripCmdCPrefix, OnlyTheExactPrefixesGo) {
    for (const auto& [line, stripped] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"  CMD /C echo a  ", "echo a"},
             {"cmd.exe /c    echo b", "echo b"},
             {"cmd  /c echo c", "cmd  /c echo c"},
             {"cmd /k echo d", "cmd /k echo d"},
             {"avr-gcc -c x.c", "avr-gcc -c x.c"}}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(strip_cmd_c_prefix(line), stripped);
    }
    const auto command = build_shell_command("cmd /c echo a > f");
    EXPECT_EQ(command.program, "/bin/sh");
    EXPECT_EQ(command.arguments, (std::vector<std::string>{"-c", "echo a > f"}));
}

TEST(RunCcdbEntryCommand, RunsArgumentsOrWordsAndJoinsTheOutputBlocks) {
    const TempDir dir;
    const std::string folder = dir.path().string();
    const EnvironmentOverrides none;
    struct Case {
        CompileCommandEntry row;
        EnvironmentOverrides environment;
        std::string output;
    };
    for (const Case& each : std::vector<Case>{
             {{folder, {"/bin/sh", "-c", "pwd; printf err >&2"}, "exit 3", "x.c", {}},
              none,
              folder + "\nerr\n"},
             {{"   ", {"/bin/sh", "-c", "printf 'a\\n'; printf b >&2"}, "", "x.c", {}}, none, "a\nb\n"},
             {{"", {}, "/bin/sh -c 'printf \"$ZARN_X\"'", "x.c", {}}, {{"ZARN_X", "set"}}, "set\n"},
             {{"", {"/bin/true"}, "", "x.c", {}}, none, ""}}) {
        SCOPED_TRACE(each.output);
        const auto output = run_ccdb_entry_command(each.row, each.environment, nullptr);
        ASSERT_TRUE(output) << output.error().message;
        EXPECT_EQ(*output, each.output);
    }
}

TEST(RunCcdbEntryCommand, FailuresNameTheRowAndNoShellLineRuns) {
    const TempDir dir;
    const fs::path marker = dir / "ran";
    struct Case {
        CompileCommandEntry row;
        std::string message;
    };
    for (const Case& each : std::vector<Case>{
             {{"", {"/bin/sh", "-c", "printf out; printf err >&2; exit 1"}, "", "x.c", {}},
              "compile failed: err\nout"},
             {{"", {}, "  ", "x.c", {}}, "compile_commands entry has no runnable command (x.c)"},
             {{"", {}, "touch " + marker.string() + " && true", "x.c", {}},
              "failed to run shell line: touch " + marker.string() + " && true"},
             {{"", {(dir / "missing-compiler").string()}, "", "x.c", {}},
              "failed to spawn compiler: " + (dir / "missing-compiler").string()},
             {{"", {}, "'' ", "x.c", {}}, "failed to run tokens: []"}}) {
        SCOPED_TRACE(each.message);
        const auto output = run_ccdb_entry_command(each.row, {}, nullptr);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().message, each.message);
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST(RunToolCommand, RecipeLinesRunThroughTheShellWhateverTheirStatus) {
    const TempDir dir;
    const auto output =
        run_tool_command("cmd /c echo one > f && echo two >> f; exit 4", {dir.path(), {}}, nullptr);
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output->status, 4);
    EXPECT_EQ(read_file(dir / "f"), "one\ntwo\n");
    EXPECT_EQ(run_compile_command_line({}, {}, nullptr).error().message, "empty command");
}

TEST(AppendOutputBlock, EachBlockEndsInOneLineFeed) {
    std::string buffer;
    append_output_block(buffer, "");
    EXPECT_EQ(buffer, "");
    append_output_block(buffer, "a\n");
    append_output_block(buffer, "b\xff");
    EXPECT_EQ(buffer, "a\nb\xEF\xBF\xBD\n");
}

}  // namespace
}  // namespace zarn::engine::fast_relink
