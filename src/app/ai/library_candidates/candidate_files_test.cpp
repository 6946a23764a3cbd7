/*
 * Tests the file set check and the staging against a fixture library that passes both. The refusal
 * test applies one change per table row to a fresh copy and compares the whole error text, which
 * also pins the order of the checks. The acceptance test sits exactly on a size limit, and the
 * staging test runs the real gate on a temporary folder and reads the result back.
 */
#include "app/ai/library_candidates/candidate_files.hpp"

#include <functional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/ai/library_candidates/ai_library_fixture.hpp"
#include "app/quality/content/package_content.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::ai::library_candidates {
namespace {

namespace fs = std::filesystem;
using testing::ai_library_files;

// The rows roughly follow the order of the checks, from sizes and names through missing files to
// the id, the blocks and the entry points.
TEST(AiLibraryFileSet, RefusesTheFirstFaultWithItsText) {
    const std::string id(testing::k_fixture_id);
    const std::string invalid(k_invalid_library_file);
    const std::string blocks_path = "blocks/blocks.json";
    // `change` edits the passing set in place; `error` is the complete message expected, including
    // the path where the check adds one.
    struct Row {
        std::string name;
        std::function<void(LibraryFiles&)> change;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"33 files",
         [](LibraryFiles& files) {
             // Looping on the set's size rather than on `i` reaches 33, one above the limit,
             // however many files the fixture holds.
             for (int i = 0; files.size() < 33; ++i) {
                 files[fmt::format("src/f{}.h", i)] = "";
             }
         },
         std::string(k_library_too_large)},
        {"480,001 bytes",
         [](LibraryFiles& files) {
             // The fixture's own bytes are counted first so that the sum is exact: total + 200000
             // + (280001 - total) = 480001, one byte over. The total is judged before the single
             // files, so the size of src/b.h does not affect the result.
             std::size_t total = 0;
             for (const auto& [path, text] : files) {
                 total += text.size();
             }
             files["src/a.h"] = std::string(200000, 'a');
             files["src/b.h"] = std::string(480001 - total - 200000, 'b');
         },
         std::string(k_library_too_large)},
        {"NUL", [](LibraryFiles& files) { files["src/nul.h"] = std::string("a\0b", 3); },
         invalid + "src/nul.h"},
        {"case twin",
         [](LibraryFiles& files) {
             // 'L' sorts before 'l' in the map, so src/Led.h is accepted and its twin is the one
             // named in the error.
             files["src/Led.h"] = "";
             files["src/led.h"] = "";
         },
         invalid + "src/led.h"},
        {"nested source", [](LibraryFiles& files) { files["src/sub/main.cpp"] = ""; },
         invalid + "src/sub/main.cpp"},
        {"sketch in src", [](LibraryFiles& files) { files["src/x.ino"] = ""; }, invalid + "src/x.ino"},
        {"js entry point", [](LibraryFiles& files) { files["blocks/blocks.js"] = ""; },
         invalid + "blocks/blocks.js"},
        {"file over 256000", [](LibraryFiles& files) { files["src/big.h"] = std::string(256001, 'x'); },
         invalid + "src/big.h"},
        {"no README", [](LibraryFiles& files) { files.erase("README.md"); }, "Missing README.md"},
        {"empty set", [](LibraryFiles& files) { files.clear(); }, "Missing library.json"},
        {"upper-case id",
         [&](LibraryFiles& files) { files["library.json"] = R"({"id":"zarn_ai_0123456789AB"})"; },
         std::string(k_invalid_namespace)},
        {"numeric id", [](LibraryFiles& files) { files["library.json"] = R"({"id":7})"; },
         std::string(k_invalid_namespace)},
        {"blocks object", [&](LibraryFiles& files) { files[blocks_path] = "{}"; },
         std::string(k_expected_block_array)},
        {"25 blocks",
         [&](LibraryFiles& files) {
             std::string list = "[";
             // Every type carries the right prefix, which leaves the count, 25 against a limit of
             // 24, as the only fault. The comma is left out before the first element to keep the
             // list valid JSON.
             for (int i = 0; i < 25; ++i) {
                 list += fmt::format(R"({}{{"type":"{}_b{}"}})", i == 0 ? "" : ",", id, i);
             }
             files[blocks_path] = list + "]";
         },
         std::string(k_invalid_block_count)},
        {"type without prefix",
         [&](LibraryFiles& files) { files[blocks_path] = R"([{"type":"controls_if"}])"; },
         std::string(k_block_not_declarative)},
        {"type is the id", [&](LibraryFiles& files) { files[blocks_path] = R"([{"type":")" + id + R"("}])"; },
         std::string(k_block_not_declarative)},
        {"mutator",
         [&](LibraryFiles& files) { files[blocks_path] = R"([{"type":")" + id + R"(_x","mutator":null}])"; },
         std::string(k_block_not_declarative)},
        {"extra entry point",
         [](LibraryFiles& files) {
             // The three expected entries are all correct here; the fourth member alone causes the
             // refusal.
             files["zarn-blocks.json"] =
                 R"({"entrypoints":{"blocks":"blocks/blocks.json","generator":"blocks/zarn-generator.json",)"
                 R"("toolbox":"blocks/toolbox.json","runtime":"blocks/run.js"}})";
         },
         std::string(k_runtime_not_declarative)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new copy for each row keeps one row's change from reaching the next.
        LibraryFiles files = ai_library_files();
        row.change(files);
        const Result<std::string> checked = check_ai_library_file_set(files);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, row.error);
    }
}

TEST(AiLibraryFileSet, AcceptsTheLimitsAndAnOptionalPropertiesFile) {
    LibraryFiles files = ai_library_files();
    // Exactly the limit for one file, which the `>` comparison still lets through; one byte more
    // is the refusal row "file over 256000".
    files["src/main.cpp"] = std::string(256000, 'x');
    // This is the one entry of the fixed table that is not required.
    files.erase("library.properties");
    const Result<std::string> checked = check_ai_library_file_set(files);
    ASSERT_TRUE(checked) << checked.error().message;
    // The value handed back is the id found in library.json.
    EXPECT_EQ(*checked, testing::k_fixture_id);
}

TEST(AiLibraryStaging, WritesThePackageWithItsPassingReportAndDigest) {
    zarn::testing::TempDir temp;
    AiLibraryCandidate identity;
    // Staging sets no `package_id`, so finding "p" at the end shows that the caller's identity is
    // carried through.
    identity.package_id = "p";
    // The folder "c" does not exist yet; staging creates it together with "package".
    const Result<AiLibraryCandidate> staged =
        stage_ai_library_candidate(temp.path() / "c", ai_library_files(), identity);
    ASSERT_TRUE(staged) << staged.error().message;
    const fs::path package = temp.path() / "c" / "package";
    EXPECT_EQ(zarn::testing::read_file(package / "src/ZarnAiLed.h"),
              ai_library_files().at("src/ZarnAiLed.h"));
    EXPECT_TRUE(fs::is_regular_file(package / ".zarn-quality-report.json"));
    // Recomputed with the report already on disk, so this would fail if writing the report after
    // taking the digest changed the result.
    EXPECT_EQ(staged->content_sha256, *quality::compute_package_content_sha256(package));
    EXPECT_EQ(staged->folder, temp.path() / "c");
    EXPECT_EQ(staged->package_id, "p");
}

}  // namespace
}  // namespace zarn::app::ai::library_candidates
