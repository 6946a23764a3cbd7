/*
 * Runs the command runners against real child processes, mostly /bin/sh, and compares captured
 * output, exit status and error text with fixed strings. Rows of a compilation database are built
 * by hand, so each case can pit the argument list, the command text, the folder and the
 * environment against each other. Cases that need a place on disk take a TempDir of their own, and
 * a file written there shows whether a command ran. The build context is null throughout, so
 * cancelling is not exercised here.
 */
#include "engine/fast_relink/command_runners.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/text/split.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

TEST(StripCmdCPrefix, OnlyTheExactPrefixesGo) {
    // The third case has two blanks between "cmd" and "/c" and stays whole, while extra blanks
    // after "/c" are trimmed away.
    for (const auto& [line, stripped] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"  CMD /C echo a  ", "echo a"},
             {"cmd.exe /c    echo b", "echo b"},
             {"cmd  /c echo c", "cmd  /c echo c"},
             {"cmd /k echo d", "cmd /k echo d"},
             {"avr-gcc -c x.c", "avr-gcc -c x.c"}}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(strip_cmd_c_prefix(line), stripped);
    }
    // The redirection stays inside the single argument after "-c", so the shell interprets it and
    // not the runner.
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
    // The first row holds both forms: had its command run, status 3 would have failed the case, so
    // the arguments win. The second shows that a blank folder is accepted and that "a\n" gains no
    // second line feed while "b" gains one. The third needs quote-aware splitting and the added
    // variable; the last shows that silence gives an empty string, not a lone line feed.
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
    // A non-zero exit puts standard error before standard output, the reverse of the order on
    // success. The quoted empty word is not blank text, so it passes the "no runnable command"
    // case and is refused later, with an empty token list in the message.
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
    // The refused line would have created this file, so its absence shows that no shell saw the
    // line.
    EXPECT_FALSE(fs::exists(marker));
}

TEST(RunToolCommand, RecipeLinesRunThroughTheShellWhateverTheirStatus) {
    const TempDir dir;
    const auto output =
        run_tool_command("cmd /c echo one > f && echo two >> f; exit 4", {dir.path(), {}}, nullptr);
    ASSERT_TRUE(output) << output.error().message;
    // Status 4 comes back inside a successful result; a recipe's exit status is not turned into an
    // error here.
    EXPECT_EQ(output->status, 4);
    EXPECT_EQ(read_file(dir / "f"), "one\ntwo\n");
    EXPECT_EQ(run_compile_command_line({}, {}, nullptr).error().message, "empty command");
}

TEST(RunCcdbEntriesParallel, ResultsStayInRowOrderAndNoMoreCompilersRunThanAllowed) {
    const TempDir dir;
    const std::string folder = dir.path().string();
    // Each row counts the rows running beside it while it runs; a row that ends between the glob and
    // the listing is not counted.
    const std::string script =
        "touch a.$$; ls a.* 2>/dev/null | wc -l >> counts; sleep 0.2; rm a.$$; echo \"$0\"";
    std::vector<CompileCommandEntry> rows;
    for (const char* name : {"one", "two", "three", "four", "five"}) {
        // With "sh -c script name" the name becomes $0, which the script echoes, so each result
        // can be traced to its row.
        rows.push_back({folder, {"/bin/sh", "-c", script, name}, "", name, {}});
    }
    // A failing row in the middle must neither stop the later rows nor shift their results.
    rows[2].arguments = {"/bin/sh", "-c", "echo broken >&2; exit 1"};
    const auto results = run_ccdb_entries_parallel(rows, 2, {}, nullptr);
    ASSERT_EQ(results.size(), rows.size());
    for (const auto& [index, expected] : std::initializer_list<std::pair<std::size_t, const char*>>{
             {0, "one\n"}, {1, "two\n"}, {3, "four\n"}, {4, "five\n"}}) {
        ASSERT_TRUE(results[index]) << results[index].error().message;
        EXPECT_EQ(*results[index], expected);
    }
    // Two line feeds end the text: one printed by echo, one that separates standard error from the
    // empty standard output.
    EXPECT_EQ(results[2].error().message, "compile failed: broken\n\n");
    for (const std::string_view count : text::split_all(read_file(dir / "counts"), '\n')) {
        // The text after the last line feed is an empty piece, on which std::stoi would throw.
        if (!count.empty()) {
            EXPECT_LE(std::stoi(std::string(count)), 2) << "more compilers ran than the parallelism allows";
        }
    }
    const auto sequential = run_ccdb_entries_parallel({rows[0]}, 8, {}, nullptr);
    ASSERT_EQ(sequential.size(), 1u);
    EXPECT_EQ(sequential.front(), "one\n");
}

TEST(AppendOutputBlock, EachBlockEndsInOneLineFeed) {
    std::string buffer;
    append_output_block(buffer, "");
    EXPECT_EQ(buffer, "");
    append_output_block(buffer, "a\n");
    // The byte 0xFF is not valid UTF-8 and becomes the three bytes of U+FFFD before the closing
    // line feed is added.
    append_output_block(buffer, "b\xff");
    EXPECT_EQ(buffer, "a\nb\xEF\xBF\xBD\n");
}

}  // namespace
}  // namespace zarn::engine::fast_relink
