/*
 * Checks the three manifest readers end to end on real files in a temporary folder. Each test
 * takes a sample manifest, changes a field or the raw text, writes the result to disk and compares
 * what the reader returns, or its exact error text. The refused files show the order of the
 * checks: the file must exist, be an ordinary file within the size bound, parse as JSON and then
 * meet the contract. A test changes one thing per file, so that a refusal can be traced to a
 * single cause.
 */
#include "engine/pipeline/native_relink_manifests/manifest_readers.hpp"

#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "engine/native_relink/avr/manifest_samples_for_tests.hpp"
#include "engine/native_relink/samd/manifest_samples_for_tests.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// Serializes through the record mapping of the manifest type, so a field changed in a test reaches
// the file under the key that mapping gives it.
std::string manifest_text(const documents::NativeRelinkManifest& manifest) {
    return json::write(json_record(json::Tag<documents::NativeRelinkManifest>{}).to_value(manifest));
}

// Folds a result into one string, with "ok" for success, so accepted and refused files can be
// compared in the same way.
std::string error_of(const fs::path& path) {
    const auto baseline = read_relink_manifest_size_summary(path);
    return baseline ? "ok" : baseline.error().message;
}

// Covers a baseline without library roots and one with two of them.
TEST(NativeRelinkManifestReader, HandsBackTheAuthenticatedBaseline) {
    TempDir temp;
    documents::NativeRelinkManifest manifest = native_relink::avr::sample_native_relink_manifest();
    write_tree_file(temp / "plain.json", manifest_text(manifest));
    const auto plain = read_relink_manifest_size_summary(temp / "plain.json");
    ASSERT_TRUE(plain) << plain.error().message;
    // The sample lists no library roots, so the expected list is empty. The include analysis must
    // come back equal to the one that was written.
    EXPECT_EQ(*plain, (NativeRelinkBaseline{{"Sketch uses 1 bytes"}, {}, manifest.include_analysis}));

    // The capability class and the translation contract change together with the roots, and the
    // reader must accept this combination as a valid manifest.
    manifest.capability_class = "avr-release-bounded-library-objects-plus-single-sketch-v1";
    manifest.translation_contract = "direct-cpp-explicit-library-includes-v1";
    manifest.library_roots = {{"/libs/A", native_relink::avr::k_sample_sha, 0},
                              {"/libs/B", native_relink::avr::k_sample_sha, 0}};
    write_tree_file(temp / "libraries.json", manifest_text(manifest));
    const auto with_libraries = read_relink_manifest_size_summary(temp / "libraries.json");
    ASSERT_TRUE(with_libraries) << with_libraries.error().message;
    // Only the path of each root is handed back, in manifest order. Its digest and number are
    // dropped and the flag is true, so "/libs/A" becomes {"/libs/A", true}.
    EXPECT_EQ(with_libraries->library_roots,
              (std::vector<std::pair<fs::path, bool>>{{"/libs/A", true}, {"/libs/B", true}}));
}

TEST(NativeRelinkManifestReader, RefusesAnythingButABoundedValidManifest) {
    TempDir temp;
    documents::NativeRelinkManifest manifest = native_relink::avr::sample_native_relink_manifest();
    const std::string valid = manifest_text(manifest);
    write_tree_file(temp / "valid.json", valid);
    // The link points to the valid manifest, so its refusal can only come from being a link and
    // not from the content behind it.
    fs::create_symlink(temp / "valid.json", temp / "link.json");
    write_tree_file(temp / "empty.json", "");
    fs::create_directory(temp / "folder.json");
    // Padded with white space to exactly the bound, and one byte over it.
    write_tree_file(temp / "at-limit.json", valid + std::string(1024 * 1024 - valid.size(), ' '));
    // The padding counts on the sample being smaller than 1 MiB, because the unsigned subtraction
    // would wrap otherwise. A sample of 3000 bytes gets 1045577 spaces here and ends at 1048577
    // bytes. White space after the value is legal JSON, so the size alone separates this file from
    // the accepted one.
    write_tree_file(temp / "over-limit.json", valid + std::string(1024 * 1024 + 1 - valid.size(), ' '));
    // Half of the text is not empty and stays under the bound, so it passes the file checks and
    // fails only in the parser.
    write_tree_file(temp / "broken.json", valid.substr(0, valid.size() / 2));
    manifest.authorization_key = "A";
    write_tree_file(temp / "contract.json", manifest_text(manifest));
    // Starts again from a fresh sample. With the bad authorization key still in place, the
    // contract check would refuse the file before the missing sizes were noticed.
    manifest = native_relink::avr::sample_native_relink_manifest();
    manifest.outputs.size_summary.clear();
    write_tree_file(temp / "no-sizes.json", manifest_text(manifest));

    const std::string unbounded = "NativeRelink manifest is not a bounded ordinary file";
    EXPECT_EQ(error_of(temp / "missing.json"),
              "NativeRelink manifest is unavailable: " + (temp / "missing.json").string());
    EXPECT_EQ(error_of(temp / "link.json"), unbounded);
    EXPECT_EQ(error_of(temp / "empty.json"), unbounded);
    EXPECT_EQ(error_of(temp / "folder.json"), unbounded);
    EXPECT_EQ(error_of(temp / "over-limit.json"), unbounded);
    EXPECT_EQ(error_of(temp / "at-limit.json"), "ok");
    const auto broken = read_relink_manifest_size_summary(temp / "broken.json");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "NativeRelink manifest JSON is invalid");
    // The message is a fixed text, so the detail of the parse failure has to travel in the causes.
    EXPECT_FALSE(broken.error().causes.empty());
    EXPECT_EQ(error_of(temp / "contract.json"),
              "InvalidManifest: manifest authorization key is not a lowercase SHA-256");
    // This text has no "InvalidManifest: " prefix, unlike the contract failure above. An empty
    // size summary passes the contract and is refused by the reader as a separate step.
    EXPECT_EQ(error_of(temp / "no-sizes.json"), "NativeRelink manifest has no previous size summary");
}

// A library graph change starts only from a certified baseline that records its sizes and dependencies.
TEST(GraphTransitionPriorEvidence, OnlyACertifiedBaselineWithItsEvidenceIsRead) {
    TempDir temp;
    documents::NativeRelinkManifest manifest = native_relink::avr::sample_native_relink_manifest();
    const std::string valid = manifest_text(manifest);
    write_tree_file(temp / "valid.json", valid);
    const auto read = read_graph_transition_prior_evidence(temp / "valid.json");
    ASSERT_TRUE(read) << read.error().message;
    // The signature must come back exactly as the manifest stores it, next to the size summary.
    EXPECT_EQ(*read,
              (GraphTransitionPriorEvidence{{"Sketch uses 1 bytes"}, manifest.dependency_content_signature}));

    fs::create_symlink(temp / "valid.json", temp / "link.json");
    write_tree_file(temp / "empty.json", "");
    write_tree_file(temp / "at-limit.json", valid + std::string(1024 * 1024 - valid.size(), ' '));
    write_tree_file(temp / "over-limit.json", valid + std::string(1024 * 1024 + 1 - valid.size(), ' '));
    write_tree_file(temp / "broken.json", valid.substr(0, valid.size() / 2));
    // This manifest still satisfies the contract. It is refused for its access mode alone, which
    // is why the expected text is the certification message and not an "InvalidManifest" one.
    manifest.access_mode = "qualification-probe";
    write_tree_file(temp / "probe.json", manifest_text(manifest));
    manifest = native_relink::avr::sample_native_relink_manifest();
    manifest.dependency_content_signature = "  ";
    write_tree_file(temp / "blank-signature.json", manifest_text(manifest));
    // Resets the manifest once more, so the blank signature does not leak into the file that tests
    // the authorization key.
    manifest = native_relink::avr::sample_native_relink_manifest();
    manifest.authorization_key = "A";
    write_tree_file(temp / "contract.json", manifest_text(manifest));

    const std::string unbounded = "NativeRelink graph transition manifest is not a bounded ordinary file";
    const std::string uncertified = "NativeRelink graph transition requires certified prior evidence";
    // Pairs each file with its expected outcome. The bound and JSON messages name the graph
    // transition and differ from those of the size summary reader, while the messages for a
    // missing file and a bad contract are the same in both.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"missing.json", "NativeRelink manifest is unavailable: " + (temp / "missing.json").string()},
        {"link.json", unbounded},
        {"empty.json", unbounded},
        {"over-limit.json", unbounded},
        {"at-limit.json", "ok"},
        {"broken.json", "NativeRelink graph transition manifest JSON is invalid"},
        {"contract.json", "InvalidManifest: manifest authorization key is not a lowercase SHA-256"},
        {"probe.json", uncertified},
        // The manifest contract already refuses a blank signature.
        {"blank-signature.json", "InvalidManifest: manifest dependency signature is empty"},
    };
    for (const auto& [file, expected] : rows) {
        // Adds the file name to a failure, since the loop reports each row from the same line.
        SCOPED_TRACE(file);
        const auto evidence = read_graph_transition_prior_evidence(temp / file);
        EXPECT_EQ(evidence ? "ok" : evidence.error().message, expected);
    }
}

// The SAMD reader hands back only the resource part of the outputs, and its file and JSON messages
// start with "SAMD".
TEST(SamdManifestReader, HandsBackTheRecordedResourcesOfAValidBaseline) {
    TempDir temp;
    auto manifest = native_relink::samd::sample_samd_manifest();
    // A separate serializer is needed because the SAMD manifest is a type of its own with its own
    // record mapping.
    const auto text = [](const documents::SamdNativeRelinkManifest& each) {
        return json::write(json_record(json::Tag<documents::SamdNativeRelinkManifest>{}).to_value(each));
    };
    write_tree_file(temp / "valid.json", text(manifest));
    const auto resources = read_samd_native_relink_manifest(temp / "valid.json");
    ASSERT_TRUE(resources) << resources.error().message;
    EXPECT_EQ(*resources, manifest.outputs.resource);

    fs::create_symlink(temp / "valid.json", temp / "link.json");
    // Changed only after valid.json was written and compared, so the successful read above still
    // sees the sample's own version.
    manifest.schema_version = 2;
    write_tree_file(temp / "contract.json", text(manifest));
    // A single brace is one byte long, so it is not refused as empty and gets as far as the
    // parser.
    write_tree_file(temp / "broken.json", "{");
    const auto message = [](const fs::path& path) {
        const auto read = read_samd_native_relink_manifest(path);
        return read ? "ok" : read.error().message;
    };
    EXPECT_EQ(message(temp / "missing.json"),
              "SAMD NativeRelink manifest is unavailable: " + (temp / "missing.json").string());
    EXPECT_EQ(message(temp / "link.json"), "SAMD NativeRelink manifest is not a bounded ordinary file");
    EXPECT_EQ(message(temp / "broken.json"), "SAMD NativeRelink manifest JSON is invalid");
    EXPECT_EQ(message(temp / "contract.json"),
              "InvalidManifest: manifest does not name the isolated SAMD Release Phase 1 contract");
}

}  // namespace
}  // namespace zarn::engine::pipeline
