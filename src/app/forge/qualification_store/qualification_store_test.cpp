#include <filesystem>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/forge/qualification_store/artifact_sets.hpp"
#include "app/forge/qualification_store/candidate_filter.hpp"
#include "app/forge/qualification_store/host_identity.hpp"
#include "app/forge/qualification_store/lane_statistics.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;
using zarn::testing::write_tree_file;

const ForgeHostFacts k_facts{"0123abcd", "bench", "8", "x86_64", "Some CPU @ 3.0GHz"};

std::string item(std::string_view text) {
    std::string bytes;
    std::uint64_t size = text.size();
    for (int index = 0; index < 8; ++index) {
        bytes.push_back(static_cast<char>(size & 0xFFU));
        size >>= 8U;
    }
    return bytes + std::string(text);
}

TEST(ForgeHostIdentity, DigestsTheTaggedLengthPrefixedItems) {
    const TempDir root;
    const std::string canonical = fs::canonical(root.path()).string();
    const std::string stream = std::string("zarn-forge-host-environment-v2") + '\0' + item("os=linux") +
                               item("arch=x86_64") + item("sysroot=" + canonical) +
                               item("machine-id=0123abcd") + item("nodename=bench") + item("online-cpus=8") +
                               item("machine=x86_64") + item("cpu-model=Some CPU @ 3.0GHz");
    EXPECT_EQ(forge_host_identity(root.path(), k_facts), hash::sha256_hex(stream));
}

TEST(ForgeHostIdentity, SameRootSameIdentityAndEveryFactCounts) {
    const TempDir scratch;
    const fs::path root = scratch / "root";
    fs::create_directories(root);
    fs::create_directory_symlink(root, scratch / "link");
    const std::string identity = forge_host_identity(root, k_facts);
    EXPECT_EQ(forge_host_identity(root.string() + "//", k_facts), identity);
    EXPECT_EQ(forge_host_identity(scratch / "link", k_facts), identity);
    EXPECT_NE(forge_host_identity(scratch.path(), k_facts), identity);

    ForgeHostFacts unset = k_facts;
    unset.node_name.reset();
    ForgeHostFacts literal = k_facts;
    literal.node_name = "<unset>";
    EXPECT_NE(forge_host_identity(root, unset), identity);
    EXPECT_EQ(forge_host_identity(root, unset), forge_host_identity(root, literal));
    ForgeHostFacts blanks = k_facts;
    blanks.cpu_model = *k_facts.cpu_model + " ";
    EXPECT_NE(forge_host_identity(root, blanks), identity);

    // A root that does not exist is taken as given, less its trailing separators.
    EXPECT_EQ(forge_host_identity("/no/such/root/", k_facts), forge_host_identity("/no/such/root", k_facts));
    EXPECT_TRUE(hash::is_sha256_hex(compute_forge_host_identity(root)));
    EXPECT_EQ(compute_forge_host_identity(root), compute_forge_host_identity(root));
}

TEST(ForgeStoreFiles, BoundedReadTakesOnlyOrdinaryFilesWithinTheLimit) {
    const TempDir dir;
    write_file(dir / "exact", std::string(16, 'x'));
    write_file(dir / "over", std::string(17, 'x'));
    fs::create_symlink(dir / "exact", dir / "link");
    EXPECT_EQ(read_file_bounded(dir / "exact", 16), std::string(16, 'x'));
    EXPECT_FALSE(read_file_bounded(dir / "over", 16));
    EXPECT_FALSE(read_file_bounded(dir / "link", 16));
    EXPECT_FALSE(read_file_bounded(dir.path(), 16));
    EXPECT_FALSE(read_file_bounded(dir / "missing", 16));
}

// A manifest's stated sizes bound what is read: a file larger than stated, or sizes past the per-file
// or the total limit, refuse the set.
TEST(ForgeArtifactSets, FilesAreTakenOnlyAtTheirStatedSizeWithinTheLimits) {
    const TempDir dir;
    write_file(dir / "a.hex", "hex bytes");
    const std::string digest = hash::sha256_hex("hex bytes");
    const auto manifest = [&](std::string_view entries) {
        return std::string(
                   R"({"schemaId":"zarn.forge.qualification-artifact-set","schemaVersion":1,"artifacts":[)") +
               std::string(entries) + "]}";
    };
    const auto entry = [&](std::string_view path, std::uint64_t size) {
        return std::string(R"({"path":")") + std::string(path) + R"(","size":)" + std::to_string(size) +
               R"(,"sha256":")" + digest + R"("})";
    };
    EXPECT_TRUE(verify_qualification_artifact_set(dir.path(), manifest(entry("a.hex", 9))));
    const struct {
        const char* name;
        std::string entries;
    } refused[] = {
        {"file larger than stated", entry("a.hex", 4)},
        {"over the per-file limit", entry("a.hex", 128ULL * 1024 * 1024 + 1)},
        {"over the total limit", entry("a.hex", 9) + "," + entry("b.hex", 512ULL * 1024 * 1024)},
    };
    write_file(dir / "b.hex", "hex bytes");
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(verify_qualification_artifact_set(dir.path(), manifest(row.entries)));
    }
}

TEST(ForgeStoreFiles, CanonicalJsonSortsEveryObjectAndEscapesControls) {
    const auto value = json::parse(R"({"b":[{"z":1,"y":"\t\u001f"}],"a":-2,"c":"\b\f\n\r\"\\"})");
    ASSERT_TRUE(value);
    EXPECT_EQ(render_json_value_text(*value), R"({"a":-2,"b":[{"y":"\t\u001f","z":1}],"c":"\b\f\n\r\"\\"})");
}

TEST(ForgeStoreFiles, TextAccessorsAndPackageTokens) {
    const auto value =
        json::parse(R"({"name":"  uno ","blank":"  ","number":1,"lanes":{"zarn":{"trials":[1]}}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(json_trimmed_text(*value, "name"), "uno");
    EXPECT_EQ(json_text(*value, "name"), "  uno ");
    EXPECT_FALSE(json_trimmed_text(*value, "blank"));
    EXPECT_FALSE(json_trimmed_text(*value, "number"));
    EXPECT_FALSE(json_text(json::Value("text"), "name"));
    ASSERT_NE(lane_trials(*value, "zarn"), nullptr);
    EXPECT_EQ(lane_trials(*value, "zarn")->size(), 1U);
    EXPECT_EQ(lane_trials(*value, "native"), nullptr);

    EXPECT_TRUE(is_package_token("a"));
    EXPECT_TRUE(is_package_token("avr-gcc_7.3.0+atmel"));
    EXPECT_TRUE(is_package_token(std::string(128, 'a')));
    EXPECT_FALSE(is_package_token(std::string(129, 'a')));
    EXPECT_FALSE(is_package_token("_avr"));
    EXPECT_FALSE(is_package_token(""));
    EXPECT_FALSE(is_package_token("av\u00e9"));
}

TEST(ForgeCandidateFilter, DropsOnlyFoldersThatNameAnotherTarget) {
    const std::string content(64, 'c');
    const QualificationTarget target{
        "arduino:avr:uno",   "1.8.6", "1.4.1", "arduino|avr|1.8.6|" + content, std::string(64, 'h'),
        std::string(64, 's')};
    const auto identity = [&](std::string_view fqbn, std::string_view core, std::string_view cli) {
        return std::string(R"({"lanes":{"zarn":{"identity":{"fqbn":")") + std::string(fqbn) +
               R"(","coreVersion":")" + std::string(core) + R"(","cliVersion":")" + std::string(cli) +
               R"(","toolchainKey":")" + target.toolchain_key + R"(","toolchainContentSha256":")" + content +
               R"(","hostIdentitySha256":")" + target.host_identity_sha256 + R"(","sketchSha256":")" +
               target.sketch_sha256 + R"("}}}})";
    };
    struct Case {
        std::string name;
        std::optional<std::string> candidate;
        bool kept;
    };
    const Case cases[] = {
        {"same target", identity("arduino:avr:uno", "1.8.6", "1.4.1"), true},
        {"blanks around fqbn", identity(" arduino:avr:uno ", "1.8.6", "1.4.1"), true},
        {"other fqbn", identity("arduino:avr:nano", "", "0.0.0"), false},
        {"empty core keeps", identity("arduino:avr:uno", "", "0.0.0"), true},
        {"other cli", identity("arduino:avr:uno", "1.8.6", "1.4.2"), false},
        {"no candidate", std::nullopt, true},
        {"not json", std::string("{"), true},
        {"no identity", std::string(R"({"lanes":{"zarn":{}}})"), true},
        {"oversized", std::string(k_document_read_limit + 1, ' '), true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const TempDir folder;
        if (row.candidate) {
            write_file(folder / "candidate.json", *row.candidate);
        }
        EXPECT_EQ(is_candidate_for_target(folder.path(), target), row.kept);
    }
    const TempDir folder;
    write_file(folder / "candidate.json", identity("arduino:avr:nano", "1.8.6", "1.4.1"));
    QualificationTarget short_key = target;
    short_key.toolchain_key = "arduino|avr|1.8.6|" + std::string(63, 'c');
    EXPECT_TRUE(is_candidate_for_target(folder.path(), short_key));
    short_key.toolchain_key = "no-bar";
    EXPECT_TRUE(is_candidate_for_target(folder.path(), short_key));
}

TEST(ForgeLaneStatistics, MedianPercentileAndVariationFollowTheirRounding) {
    using Samples = std::vector<std::uint64_t>;
    using Bounds = std::pair<std::uint64_t, std::uint64_t>;
    constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(median_bounds(Samples{1001, 1000}), (Bounds{1000, 1001}));
    EXPECT_EQ(median_bounds(Samples{7}), (Bounds{7, 7}));
    EXPECT_EQ(median_bounds(Samples{3, 1, 2}), (Bounds{2, 2}));
    EXPECT_FALSE(median_bounds(Samples{k_max, k_max}));
    // The rounded-up half saturates rather than wrapping.
    EXPECT_EQ(median_bounds(Samples{k_max - 1, 1}), (Bounds{k_max / 2, k_max / 2}));
    EXPECT_FALSE(median_bounds(Samples{}));

    Samples twenty(20);
    std::iota(twenty.rbegin(), twenty.rend(), 1);
    Samples twenty_five(25);
    std::iota(twenty_five.begin(), twenty_five.end(), 1);
    EXPECT_EQ(p95_nearest_rank(Samples{5, 1, 4, 2, 3}), 5U);
    EXPECT_EQ(p95_nearest_rank(twenty), 19U);
    EXPECT_EQ(p95_nearest_rank(twenty_five), 24U);
    EXPECT_EQ(p95_nearest_rank(Samples{9}), 9U);
    EXPECT_FALSE(p95_nearest_rank(Samples{}));

    EXPECT_EQ(coefficient_of_variation_basis_points(Samples{100, 100, 100}), 0U);
    EXPECT_EQ(coefficient_of_variation_basis_points(Samples{90, 110}), 1000U);
    EXPECT_EQ(coefficient_of_variation_basis_points(Samples{3}), 0U);
    EXPECT_FALSE(coefficient_of_variation_basis_points(Samples{0, 0}));
    EXPECT_FALSE(coefficient_of_variation_basis_points(Samples{}));

    EXPECT_TRUE(capture_order_entries_valid(json::Array{"zarn-native", "native-zarn"}));
    EXPECT_TRUE(capture_order_entries_valid(json::Array{}));
    EXPECT_FALSE(capture_order_entries_valid(json::Array{" zarn-native"}));
    EXPECT_FALSE(capture_order_entries_valid(json::Array{"ZARN-NATIVE"}));
    EXPECT_FALSE(capture_order_entries_valid(json::Array{1}));
}

}  // namespace
}  // namespace zarn::app::forge
