/*
 * Exercises revocation on real files in a temporary folder and compares the activation state with
 * its exact JSON. The first test places two matching records among files that must survive, then
 * checks the returned counts and what is left on disk. Its steps build on each other: later calls
 * see the folder as earlier ones left it.
 */
#include "app/quality/runtime_trust/block_runtime_trust.hpp"

#include <gtest/gtest.h>

#include "base/json/codec.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::quality {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// The id and hash are inserted unescaped, so a quote or backslash in them would break the JSON.
// Doubled braces in the format string come out as single ones.
std::string record(std::string_view id, int schema = 1, std::string hash = std::string(64, 'a')) {
    return fmt::format(R"({{"schema_version":{},"package_id":"{}","content_sha256":"{}","approved_at":"x"}})",
                       schema, id, hash);
}

TEST(BlockRuntimeTrust, RevokeDeletesOnlyTheValidRecordsOfThePackage) {
    TempDir temp;
    EXPECT_EQ(revoke_block_package_runtime(temp.path(), "acme.leds").value(), 0u);
    const stdfs::path folder = temp / "Zarn/block-runtime-trust-v1";
    stdfs::create_directories(folder);
    // The folder now exists but is empty; the answer is 0, as it was before the folder existed.
    EXPECT_EQ(revoke_block_package_runtime(temp.path(), "acme.leds").value(), 0u);

    write_tree_file(folder / "one.json", record("acme.leds"));
    write_tree_file(folder / "two.json", record("acme.leds", 1, std::string(64, 'F')));
    // Each file misses on one point. "big.json" is a valid record padded with blanks to 16385
    // bytes, one over the 16384 limit, so only its size rules it out.
    const std::vector<std::pair<std::string, std::string>> kept{
        {"other.json", record("other")},
        {"upper.JSON", record("acme.leds")},
        {"schema2.json", record("acme.leds", 2)},
        {"short-hash.json", record("acme.leds", 1, std::string(63, 'a'))},
        {"big.json", record("acme.leds") + std::string(16385 - record("acme.leds").size(), ' ')},
        {"broken.json", "{"},
        {"blanks.json", record(" acme.leds ")},
    };
    for (const auto& [name, content] : kept) {
        write_tree_file(folder / name, content);
    }
    // The link leads to a matching record, yet the count expected below stays 2, not 3.
    stdfs::create_symlink(folder / "one.json", folder / "link.json");
    EXPECT_EQ(revoke_block_package_runtime(temp.path(), "acme.leds").value(), 2u);
    EXPECT_FALSE(stdfs::exists(folder / "one.json"));
    EXPECT_FALSE(stdfs::exists(folder / "two.json"));
    for (const auto& [name, content] : kept) {
        EXPECT_TRUE(stdfs::exists(folder / name)) << name;
    }
    // An id with blanks around it passes the check and matches only records written with them.
    EXPECT_EQ(revoke_block_package_runtime(temp.path(), " acme.leds ").value(), 1u);

    // One letter over the limit, a slash, an inner blank and an empty id.
    for (const std::string& bad :
         {std::string(201, 'a'), std::string("a/b"), std::string("a b"), std::string()}) {
        EXPECT_EQ(revoke_block_package_runtime(temp.path(), bad).error().message,
                  "Invalid block package id for runtime approval");
    }
}

TEST(BlockRuntimeTrust, ActivationNamesTheCertifiedHash) {
    records::PackageQualityReport report;
    report.source_content_sha256 = "abc";
    // Comparing the whole string pins the member names, their order and that an absent approval
    // time is written as null.
    EXPECT_EQ(json::serialize(evaluate_block_runtime_trust("p", report)),
              R"({"state":"not-applicable","executablePresent":false,"packageId":"p","contentSha256":"abc",)"
              R"("approvedAt":null,"reason":"This package has no executable Blockly JavaScript."})");
    EXPECT_EQ(evaluate_block_runtime_trust("p", std::nullopt).content_sha256, std::nullopt);
}

}  // namespace
}  // namespace zarn::app::quality
