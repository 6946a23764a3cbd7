/*
 * These tests pin how ccdb_entry_argv turns a compile database row into its final argument list,
 * and how the database text is written and read back. Most cases write response files into a
 * temporary folder, use that folder as the row's directory, and compare the expanded tokens or the
 * exact error text. The last two tests need no disk: they check the fixed JSON layout, the round
 * trip through the reader, and which malformed rows make it refuse a document.
 */
#include "engine/fast_relink/ccdb_argv.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;
using Tokens = std::vector<std::string>;

// The command text stays empty, so expansion has only the argument list to work from. Relative "@"
// paths in the tests resolve against the directory given here.
CompileCommandEntry row(const fs::path& directory, Tokens arguments) {
    return CompileCommandEntry{directory.string(), std::move(arguments), "", "main.cpp", {}};
}

// Each read of a file leaves its own evidence record, in reading order and without merging, so
// naming flags.rsp twice gives outer, inner, outer, inner. The quoted second mention shows that
// quotes around the path are dropped.
TEST(CcdbEntryArgv, NestedResponseFilesExpandInPlaceAgainstTheirOwnFolderWithEvidence) {
    const TempDir dir;
    write_tree_file(dir / "flags.rsp", "-Os '@sub/more.rsp' -DX");
    write_tree_file(dir / "sub/more.rsp", "-Iinc \"-DNAME=a b\"");
    const auto expanded = ccdb_entry_argv(row(dir.path(), {"avr-g++", "@flags.rsp", "-c", "@\"flags.rsp\""}));
    ASSERT_TRUE(expanded) << expanded.error().message;
    EXPECT_EQ(expanded->argv, (Tokens{"avr-g++", "-Os", "-Iinc", "-DNAME=a b", "-DX", "-c", "-Os", "-Iinc",
                                      "-DNAME=a b", "-DX"}));
    const std::string outer = fs::canonical(dir / "flags.rsp").string();
    const std::string inner = fs::canonical(dir / "sub/more.rsp").string();
    // Digest and size cover the raw file text with its quotes, not the tokens: 23 bytes for the
    // outer file and 18 for the inner one.
    const std::vector<ResponseFileEvidence> expected{{outer, hash::sha256_hex("-Os '@sub/more.rsp' -DX"), 23},
                                                     {inner, hash::sha256_hex("-Iinc \"-DNAME=a b\""), 18},
                                                     {outer, hash::sha256_hex("-Os '@sub/more.rsp' -DX"), 23},
                                                     {inner, hash::sha256_hex("-Iinc \"-DNAME=a b\""), 18}};
    EXPECT_EQ(expanded->response_files, expected);
}

TEST(CcdbEntryArgv, FourNestedFilesExpandAndAFifthIsRefused) {
    const TempDir dir;
    for (int level = 1; level <= 5; ++level) {
        write_tree_file(dir / fmt::format("r{}.rsp", level),
                        level < 5 ? fmt::format("-f{} @r{}.rsp", level, level + 1) : "");
    }
    // Cutting the chain here leaves exactly four levels. The empty r5.rsp already exists, so when
    // r4.rsp names it again below, the refusal comes from the depth and not from a missing file.
    write_tree_file(dir / "r4.rsp", "-f4");
    const auto four = ccdb_entry_argv(row(dir.path(), {"cc", "@r1.rsp"}));
    ASSERT_TRUE(four) << four.error().message;
    EXPECT_EQ(four->argv, (Tokens{"cc", "-f1", "-f2", "-f3", "-f4"}));
    write_tree_file(dir / "r4.rsp", "-f4 @r5.rsp");
    const auto five = ccdb_entry_argv(row(dir.path(), {"cc", "@r1.rsp"}));
    ASSERT_FALSE(five);
    EXPECT_EQ(five.error().message, "response-file nesting exceeds the bounded CCDB contract");
}

TEST(CcdbEntryArgv, BadResponseFilesFailWithTheirTexts) {
    const TempDir dir;
    write_tree_file(dir / "self.rsp", "-a @self.rsp");
    write_tree_file(dir / "target.rsp", "-a");
    fs::create_symlink(dir / "target.rsp", dir / "link.rsp");
    fs::create_directory(dir / "folder.rsp");
    // A lone 0xE9 byte starts a multi-byte sequence that never continues, so the text is not valid
    // UTF-8.
    write_tree_file(dir / "latin1.rsp", "-DNAME=\xE9");
    // Blanks produce no tokens, so these two files can trip only the byte limit and not the token
    // limit.
    write_tree_file(dir / "big.rsp", std::string(k_response_file_byte_limit + 1, ' '));
    // One such file fits, but two reads add up to at least one byte over the limit. The case that
    // names it twice therefore proves that bytes are summed over the whole command.
    write_tree_file(dir / "half.rsp", std::string(k_response_file_byte_limit / 2 + 1, ' '));
    struct Case {
        Tokens arguments;
        std::string_view message;
    };
    for (const Case& each : std::initializer_list<Case>{
             {{"cc", "@self.rsp"}, "CCDB response-file cycle detected"},
             {{"cc", "@missing.rsp"}, "CCDB response-file evidence is missing"},
             {{"cc", "@link.rsp"}, "CCDB response-file evidence is not an ordinary regular file"},
             {{"cc", "@folder.rsp"}, "CCDB response-file evidence is not an ordinary regular file"},
             {{"cc", "@latin1.rsp"}, "CCDB response-file evidence is not UTF-8"},
             {{"cc", "@big.rsp"}, "CCDB response-file evidence exceeds the byte limit"},
             {{"cc", "@half.rsp", "@half.rsp"}, "CCDB response-file evidence exceeds the byte limit"},
             {{"cc", "@\"''\""}, "CCDB command contains an empty response-file path"}}) {
        SCOPED_TRACE(each.arguments.back());
        const auto expanded = ccdb_entry_argv(row(dir.path(), each.arguments));
        ASSERT_FALSE(expanded);
        EXPECT_EQ(expanded.error().message, each.message);
    }
    // The token limit also covers a plain command without response files. One token over is
    // refused, and after the pop exactly the limit passes, which fixes the boundary as inclusive.
    Tokens many(k_expanded_token_limit + 1, "-x");
    const auto too_many = ccdb_entry_argv(row(dir.path(), many));
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message, "expanded CCDB command exceeds the token limit");
    many.pop_back();
    EXPECT_TRUE(ccdb_entry_argv(row(dir.path(), many)));
}

TEST(CcdbEntryArgv, CommandTextIsSplitWhenArgumentsAreEmpty) {
    const TempDir dir;
    write_tree_file(dir / "a.rsp", "-DA");
    // After C++ unescaping the option reads '-DX=\"y\"'. The splitter drops the backslashes even
    // inside single quotes, where a POSIX shell would keep them.
    CompileCommandEntry entry{dir.path().string(), {}, "gcc '-DX=\\\"y\\\"' @a.rsp", "x.c", {}};
    const auto expanded = ccdb_entry_argv(entry);
    ASSERT_TRUE(expanded) << expanded.error().message;
    EXPECT_EQ(expanded->argv, (Tokens{"gcc", "-DX=\"y\"", "-DA"}));
    // The old command text is still set, so this shows that a non-empty argument list wins over
    // it.
    entry.arguments = {"g++"};
    EXPECT_EQ(ccdb_entry_argv(entry)->argv, Tokens{"g++"});
}

TEST(CompileCommandsDocument, WritesTheFixedPrettyFormAndReadsItBack) {
    const std::vector<CompileCommandEntry> rows{
        {"/b", {"avr-g++", "-c", "x \"y\"\\"}, "", "/s/a.cpp", "/b/a.o"}, {"", {}, "", "b.c", std::nullopt}};
    // An unset output leaves its key out, while empty strings and empty lists are still written.
    // The comparison is byte for byte, so indentation, key order and the lack of a final newline
    // are all part of the format.
    const std::string text = write_compile_commands(rows);
    EXPECT_EQ(text, R"([
  {
    "directory": "/b",
    "arguments": [
      "avr-g++",
      "-c",
      "x \"y\"\\"
    ],
    "command": "",
    "file": "/s/a.cpp",
    "output": "/b/a.o"
  },
  {
    "directory": "",
    "arguments": [],
    "command": "",
    "file": "b.c"
  }
])");
    EXPECT_EQ(read_compile_commands(text), rows);
    EXPECT_EQ(write_compile_commands({}), "[]");
}

TEST(CompileCommandsDocument, RowWithoutFileOrWithARepeatedKeyRejectsTheDocument) {
    // A null output reads as unset, unknown keys are ignored and a missing directory is accepted.
    // Of the keys left out here, none is required; the file key is.
    const auto read = read_compile_commands(R"([{"file":"a.c","output":null,"extra":[1]}])");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->front().output, std::nullopt);
    // In the first text only the second row lacks a file, yet the whole document is refused
    // instead of being returned with the good row.
    for (const std::string_view text :
         {R"([{"file":"a.c"},{"directory":"/"}])", R"([{"file":"a.c","file":"b.c"}])"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_compile_commands(text));
    }
}

}  // namespace
}  // namespace zarn::engine::fast_relink
