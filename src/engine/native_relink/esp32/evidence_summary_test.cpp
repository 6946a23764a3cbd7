/*
 * Checks the manifest's way to disk and back: a good one is committed, summarised and reloaded
 * equal, an invalid one leaves no file, and unsuitable files or hashes are refused with their
 * exact messages. The cases share a two-root sample whose totals are easy to add by hand, and each
 * works in its own temporary folder.
 */
#include "engine/native_relink/esp32/evidence_summary.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "engine/documents/esp32_evidence.hpp"
#include "engine/native_relink/esp32/manifest_sample_for_tests.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using documents::Esp32LibraryRelinkManifest;
using zarn::testing::TempDir;

// The totals expected below follow from these numbers: 4096 + 4096 = 8192 files and 100 + 23 = 123
// bytes.
Esp32LibraryRelinkManifest manifest_of_two_roots() {
    Esp32LibraryRelinkManifest m = testing::sample_library_manifest();
    m.library_roots = {{"/lib/A", testing::k_sample_sha, json::usize{4096}, 100},
                       {"/lib/B", testing::k_sample_sha, json::usize{4096}, 23}};
    return m;
}

TEST(Esp32LibraryEvidenceSummary, CommitsTheManifestAndSummarisesItOnOneLine) {
    TempDir dir;
    const fs::path path = dir / "esp32_library_relink_board_release.json";
    auto summary = summarize_esp32_library_evidence(path, manifest_of_two_roots());
    ASSERT_TRUE(summary.has_value()) << summary.error().message;
    const std::string bytes = zarn::testing::read_file(path);
    // The expected hash is taken from the file as read back, so it proves that the reported digest
    // belongs to what is on disk.
    EXPECT_EQ(summary->manifest_sha256, hash::sha256_hex(bytes));
    const std::string_view prefix = documents::k_esp32_native_relink_evidence_prefix;
    ASSERT_TRUE(summary->log_line.starts_with(prefix));
    EXPECT_EQ(summary->log_line.find('\n'), std::string::npos);
    const std::string record_text = summary->log_line.substr(prefix.size());
    // Keys are sorted, so commandGraphSha256 comes first although the record's schema version is
    // filled in before it. This would fail if the keys followed the order of assignment.
    EXPECT_TRUE(record_text.starts_with("{\"commandGraphSha256\":")) << record_text;
    auto record = documents::deserialize_esp32_library_native_relink_evidence(record_text);
    ASSERT_TRUE(record.has_value()) << record.error().message;
    EXPECT_EQ(record->library_root_count.value, 2U);
    EXPECT_EQ(record->library_file_count.value, 8192U);
    EXPECT_EQ(record->library_total_bytes, 123U);
    EXPECT_EQ(record->manifest_sha256, summary->manifest_sha256);
    EXPECT_EQ(record->schema_version, 1U);

    // The same manifest summarises the same way, and reads back against its recorded hash.
    EXPECT_EQ(summarize_esp32_library_evidence(path, manifest_of_two_roots())->log_line, summary->log_line);
    auto loaded = load_esp32_library_manifest(path, summary->manifest_sha256);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(*loaded, manifest_of_two_roots());
}

TEST(Esp32LibraryEvidenceSummary, InvalidManifestIsNotCommitted) {
    TempDir dir;
    Esp32LibraryRelinkManifest manifest = manifest_of_two_roots();
    // Only the version is altered, so the refusal can come from nothing else in the sample.
    manifest.schema_version = 3;
    auto summary = summarize_esp32_library_evidence(dir / "m.json", manifest);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error().message,
              "InvalidInput: manifest header does not describe a bounded ESP32 library graph");
    EXPECT_FALSE(fs::exists(dir / "m.json"));
}

TEST(Esp32LibraryManifestLoad, RefusesWhatIsNotTheRecordedOrdinaryFile) {
    TempDir dir;
    const fs::path path = dir / "m.json";
    const std::string sha = summarize_esp32_library_evidence(path, manifest_of_two_roots())->manifest_sha256;
    fs::create_directory(dir / "folder");
    fs::create_symlink(path, dir / "link.json");
    std::string reindented = zarn::testing::read_file(path);
    // A space after the first character keeps the JSON's meaning but changes its bytes, which
    // shows that the hash covers the text and not the content.
    reindented.insert(1, " ");
    zarn::testing::write_file(dir / "reindented.json", reindented);
    // An upper-case digest stands for the same number but is expected to be refused as malformed.
    std::string upper = sha;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Row {
        fs::path path;
        std::string sha;
        std::string error;
    };
    // The first row pairs a missing file with a bad hash and expects the hash error, which fixes
    // the order of the checks. The second drops one digit, leaving 63. The link row leads to the
    // valid manifest and carries its right hash, so being a link is the only reason left to refuse
    // it.
    const Row rows[] = {
        {dir / "absent.json", upper, "ESP32 library manifest hash is malformed"},
        {path, sha.substr(1), "ESP32 library manifest hash is malformed"},
        {dir / "absent.json", sha, "ESP32 library manifest is unavailable"},
        {dir / "folder", sha, "ESP32 library manifest is not an ordinary file"},
        {dir / "link.json", sha, "ESP32 library manifest is not an ordinary file"},
        {dir / "reindented.json", sha, "ESP32 library manifest does not match BuildMeta"},
    };
    for (const Row& row : rows) {
        // Names the row's path in a failure message, since all rows run through the same
        // assertions.
        SCOPED_TRACE(row.path.string());
        auto loaded = load_esp32_library_manifest(row.path, row.sha);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().message, row.error);
    }
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
