/*
 * Exercises the baseline capture against real files in a temporary folder, with compile databases
 * generated by write_compile_commands. One test pins the content, order and uniqueness of the
 * entries, the other both limits and the message of each failure. Messages are compared in full,
 * so rewording one in the implementation breaks a test here.
 */
#include "engine/fast_relink/recipe_evidence.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// Each inner list becomes one row with the same folder and source, so relative response-file names
// resolve against that folder.
std::string database(const fs::path& directory, const std::vector<std::vector<std::string>>& argument_lists) {
    std::vector<CompileCommandEntry> rows;
    for (const auto& arguments : argument_lists) {
        rows.push_back({directory.string(), arguments, "", "a.c", std::nullopt});
    }
    return write_compile_commands(rows);
}

// The rows reach sub/a.rsp both directly and through b.rsp, yet it must appear once. Its text
// stays unexpanded in b.rsp's entry.
TEST(RecipeCapabilityEvidence, OneEntryPerDistinctFileInPathOrder) {
    const TempDir dir;
    write_tree_file(dir / "b.rsp", "-DB @sub/a.rsp");
    write_tree_file(dir / "sub/a.rsp", "-DA");
    const auto baseline = recipe_capability_ccdb_evidence(
        database(dir.path(), {{"cc", "@b.rsp"}, {"cc", "@sub/a.rsp", "@b.rsp"}}));
    ASSERT_TRUE(baseline) << baseline.error().message;
    // The expected paths are built from the canonical folder because the evidence carries
    // canonical paths, which differ when the temporary folder lies behind a link.
    const std::string root = fs::canonical(dir.path()).string();
    EXPECT_EQ(*baseline, (std::vector<ResponseFileBaselineEntry>{
                             {root + "/b.rsp", "-DB @sub/a.rsp", hash::sha256_hex("-DB @sub/a.rsp")},
                             {root + "/sub/a.rsp", "-DA", hash::sha256_hex("-DA")}}));
    // Rows without response files are valid and give an empty list; only a database without rows
    // fails.
    EXPECT_EQ(recipe_capability_ccdb_evidence(database(dir.path(), {{"cc", "-c"}})),
              std::vector<ResponseFileBaselineEntry>{});
}

TEST(RecipeCapabilityEvidence, LimitsAndBadDocumentsFail) {
    const TempDir dir;
    std::vector<std::string> many{"cc"};
    // The inclusive bound writes 65 files, f0 to f64, one more than the limit.
    for (std::size_t index = 0; index <= k_baseline_file_limit; ++index) {
        write_tree_file(dir / fmt::format("f{}.rsp", index), "-x");
        many.push_back(fmt::format("@f{}.rsp", index));
    }
    // Two halves of 2 MiB fill the 4 MiB budget exactly and must pass; the single space in h3.rsp
    // then exceeds it.
    const std::string half(k_baseline_byte_limit / 2, ' ');
    write_tree_file(dir / "h1.rsp", half);
    write_tree_file(dir / "h2.rsp", half);
    write_tree_file(dir / "h3.rsp", " ");
    // Dropping the last argument leaves the compiler and 64 response files, the largest accepted
    // count.
    std::vector<std::string> exactly64(many.begin(), many.end() - 1);
    EXPECT_TRUE(recipe_capability_ccdb_evidence(database(dir.path(), {exactly64})));
    EXPECT_TRUE(
        recipe_capability_ccdb_evidence(database(dir.path(), {{"cc", "@h1.rsp"}, {"cc", "@h2.rsp"}})));
    for (const auto& [bytes, message] : std::initializer_list<std::pair<std::string, std::string>>{
             {database(dir.path(), {many}), "response-file baseline exceeds the file-count limit"},
             {database(dir.path(), {{"cc", "@h1.rsp"}, {"cc", "@h2.rsp"}, {"cc", "@h3.rsp"}}),
              "response-file baseline exceeds the aggregate byte limit"},
             {database(dir.path(), {{"cc", "@gone.rsp"}}),
              "response-file baseline is invalid: CCDB response-file evidence is missing"},
             {"[]", "recipe capability CCDB evidence is empty"},
             {"[{}]", "recipe capability CCDB evidence is invalid"},
             {"[] x", "recipe capability CCDB evidence is invalid"}}) {
        SCOPED_TRACE(message);
        const auto baseline = recipe_capability_ccdb_evidence(bytes);
        ASSERT_FALSE(baseline);
        EXPECT_EQ(baseline.error().message, message);
    }
}

}  // namespace
}  // namespace zarn::engine::fast_relink
