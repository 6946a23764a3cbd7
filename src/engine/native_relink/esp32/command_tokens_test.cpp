/*
 * Holds fixed how path tokens are stripped, joined and matched. The stripping cases are plain text
 * and need no files, while the matching cases run on a real tree, because a token matches through
 * its canonical path. The fixture builds that tree for each test and passes build/ as the working
 * folder, which is why "../src/Main.cpp" reaches the source.
 */
#include "engine/native_relink/esp32/command_tokens.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace stdfs = std::filesystem;

TEST(CcdbPathToken, StripsWhiteSpaceThenDoubleThenSingleQuotes) {
    const stdfs::path base = "/work/build";
    struct Row {
        std::string token;
        std::string path;
    };
    // In the fourth row two double quotes go from the front and one from the back, then the single
    // quotes, and the relative rest is joined to the base. The ".." row shows that joining does
    // not tidy the path.
    const Row rows[] = {
        {"\"/a b/x.cpp\"", "/a b/x.cpp"},
        {"'/a b/x.cpp'", "/a b/x.cpp"},
        {"  /a b/x.cpp\t", "/a b/x.cpp"},
        {"\"\"'src/x.cpp'\"", "/work/build/src/x.cpp"},
        // The blanks left at the ends once the double quotes are gone are kept, and so are the
        // single quotes behind them.
        {"\" 'a' \"", "/work/build/ 'a' "},
        {"../x.cpp", "/work/build/../x.cpp"},
        {"-o", "/work/build/-o"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        auto path = check_ccdb_path_token(row.token, base);
        // An assertion that ends the test, because the next line reads the value.
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(path->string(), row.path);
    }
    // The second text shrinks in three steps: trimming leaves "''" in double quotes, then the two
    // single quotes alone, then nothing.
    for (const char* empty : {"", "  \"''\"\t", "\"\"", "''"}) {
        SCOPED_TRACE(empty);
        auto path = check_ccdb_path_token(empty, base);
        ASSERT_FALSE(path.has_value());
        EXPECT_EQ(path.error().text(), "InvalidCcdb: CCDB contains an empty path token");
    }
}

TEST(Esp32LibraryRelinkError, TextFormNamesTheKind) {
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // arguments at the comma inside the braces.
    EXPECT_EQ(
        (Esp32LibraryRelinkError{Esp32LibraryRelinkErrorKind::unsupported_library_semantics, "m"}.text()),
        "UnsupportedLibrarySemantics: m");
    EXPECT_EQ((Esp32LibraryRelinkError{Esp32LibraryRelinkErrorKind::evidence_mismatch, ""}.text()),
              "EvidenceMismatch: ");
}

// A real tree: the source, a case twin beside it (Linux keeps both), a link to the source, a file
// named like an option and a file that is only an extension.
class CommandTokens : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(m_root / "src");
        stdfs::create_directories(m_root / "build");
        zarn::testing::write_file(m_root / "src" / "Main.cpp", "int main() {}\n");
        zarn::testing::write_file(m_root / "src" / "main.cpp", "int other() {}\n");
        // This file and "-o.cpp" really exist, so when they are not counted the cause is the
        // naming rule and not a failed lookup.
        zarn::testing::write_file(m_root / "src" / ".cpp", "");
        zarn::testing::write_file(m_root / "build" / "-o.cpp", "");
        stdfs::create_symlink(m_root / "src" / "Main.cpp", m_root / "build" / "link.cpp");
    }

    // Canonical because the matching functions canonicalise the token but take the target text as
    // it is; a link in the temporary path would otherwise prevent a match.
    std::string source() const { return stdfs::canonical(m_root / "src" / "Main.cpp").string(); }
    stdfs::path build() const { return m_root / "build"; }

    zarn::testing::TempDir m_root;
};

TEST_F(CommandTokens, CountsTokensThatNameTheSource) {
    const std::string absolute = source();
    struct Row {
        std::vector<std::string> tokens;
        std::optional<std::string> extension;
        std::size_t count;
    };
    // The row with two spellings of the source expects 2, since repeats are not merged. In the
    // last row the missing file and the empty tokens are passed over without an error.
    const Row rows[] = {
        {{"-c", "-o", "\"" + absolute + "\""}, "cpp", 1},
        {{"'../src/Main.cpp'"}, "cpp", 1},
        {{"  \"../src/Main.cpp\"  "}, "cpp", 1},
        {{"link.cpp"}, "cpp", 1},
        {{"../src/Main.cpp"}, "CPP", 1},
        {{"../src/Main.cpp", absolute}, "cpp", 2},
        // Another letter case names the twin file or nothing at all.
        {{"../src/main.cpp", "../SRC/Main.cpp", "../src/MAIN.CPP"}, "cpp", 0},
        {{"../src/Main.cpp"}, "c", 0},
        {{"../src/Main.cpp"}, std::nullopt, 0},
        {{"../src/Missing.cpp", "\"\"", ""}, "cpp", 0},
    };
    for (const Row& row : rows) {
        // Reads the first token as the label, so a row needs at least one.
        SCOPED_TRACE(row.tokens.front());
        EXPECT_EQ(count_source_token_matches(row.tokens, build(), row.extension, absolute), row.count);
    }
}

TEST_F(CommandTokens, OptionTokensAndBareExtensionsNeverCount) {
    const std::string option_file = stdfs::canonical(build() / "-o.cpp").string();
    // Both tokens name the same file, but the first starts with "-" and is skipped, which leaves
    // 1. The next check accepts that very token, as token_names_path has no such rule.
    EXPECT_EQ(count_source_token_matches({"-o.cpp", option_file}, build(), "cpp", option_file), 1u);
    EXPECT_TRUE(token_names_path("-o.cpp", build(), option_file));

    const std::string bare = stdfs::canonical(m_root / "src" / ".cpp").string();
    // Relative and absolute spelling both reach the existing file, yet the name ".cpp" has no
    // extension to compare, so the count stays 0.
    EXPECT_EQ(count_source_token_matches({"../src/.cpp", bare}, build(), "cpp", bare), 0u);
}

TEST_F(CommandTokens, TokenNamesPathAfterResolvingAndCanonicalising) {
    EXPECT_TRUE(token_names_path("'link.cpp'", build(), source()));
    EXPECT_TRUE(token_names_path("../src/./Main.cpp", build(), source()));
    // The twin exists and differs from the source by letter case alone, so this must fail on the
    // path comparison and not on a missing file.
    EXPECT_FALSE(token_names_path("../src/main.cpp", build(), source()));
    EXPECT_FALSE(token_names_path("../src/Missing.cpp", build(), source()));
    EXPECT_FALSE(token_names_path("\"\"", build(), source()));
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
