/*
 * Checks the build metadata documents from their file names through writing, parsing and reading
 * to deletion. Records go through serialize_build_meta and parse_build_meta and must come back
 * equal, while damaged text must produce an error instead of a partial record. The tests that
 * touch the disk work in a TempDir of their own, so the constant digest is all that the tests
 * share.
 */
#include "engine/orchestrator/build_metadata/build_metadata.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::orchestrator::build_metadata {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// The parentheses select the constructor that repeats a character 64 times; braces would build a
// two-character string from the values 64 and 'a'.
const std::string k_digest(64, 'a');

// Sets just four fields and leaves the others at their defaults, which lets the sparse test show
// how unset values are written.
BuildMeta committed(std::string_view fqbn) {
    BuildMeta meta;
    meta.schema_version = 3;
    meta.fqbn = fqbn;
    meta.success = true;
    meta.build_signature = "s";
    return meta;
}

TEST(BuildMetadata, FileNamesOfBoardAndProfile) {
    const BuildMetadataPaths paths = build_metadata_paths("/m", "arduino_avr_uno_ab", "rel");
    EXPECT_EQ(paths.meta_file, "/m/meta_arduino_avr_uno_ab_rel.json");
    EXPECT_EQ(paths.backup_file, "/m/backup_arduino_avr_uno_ab_rel.ino");
    EXPECT_EQ(paths.relink_props_file, "/m/relink_props_arduino_avr_uno_ab_rel.json");
}

TEST(BuildMetadata, WrittenDocumentReadsBackAsTheSameRecord) {
    const BuildMeta sparse = committed("arduino:avr:uno");
    const std::string text = serialize_build_meta(sparse);
    // The exact text pins the field order and the explicit nulls. The ESP32 manifest digest is
    // unset here too, yet it has no null entry: its key is left out.
    EXPECT_EQ(
        text,
        R"({"schema_version":3,"fqbn":"arduino:avr:uno","success":true,"build_signature":"s",)"
        R"("summary_lines":[],"warning_count":null,"workspace_fingerprint":null,)"
        R"("library_tree_signature":null,"dependency_content_signature":null,"artifact_manifest":null})");
    EXPECT_EQ(parse_build_meta(text), sparse);

    BuildMeta full = sparse;
    full.summary_lines = {"Sketch uses 924 bytes", "tab\tquote\"\x01"};
    // Zero must survive as a value, distinct from the null that an unset count produces.
    full.warning_count = 0;
    full.workspace_fingerprint = "fp";
    // This is the largest unsigned 64-bit value; a reader that went through a double would round
    // it to 18446744073709551616 and fail the comparison.
    full.library_tree_signature = 18446744073709551615ULL;
    full.dependency_content_signature = k_digest;
    full.artifact_manifest = BuildArtifactManifest{1, "S.ino.hex", {{"S.ino.hex", 12, k_digest}}};
    full.esp32_library_relink_manifest_sha256 = k_digest;
    const std::string full_text = serialize_build_meta(full);
    EXPECT_NE(full_text.find(R"("tab\tquote\"\u0001")"), std::string::npos) << full_text;
    EXPECT_EQ(parse_build_meta(full_text), full);
}

TEST(BuildMetadata, DamagedDocumentsAreRefused) {
    const std::string whole = serialize_build_meta(committed("a:b:c"));
    // The inputs are the first half, the text without its closing brace, an empty text, and valid
    // JSON without a build signature.
    for (const std::string& text : {whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 1),
                                    std::string(), std::string(R"({"fqbn":"a","success":true})")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_build_meta(text));
    }
    const Result<BuildMeta> minimal =
        parse_build_meta(R"({"build_signature":"s","success":true,"fqbn":"f"})");
    ASSERT_TRUE(minimal);
    // A missing schema version is accepted and reads as 0, unlike a missing signature.
    EXPECT_EQ(minimal->schema_version, 0u) << "legacy: never reused";
}

TEST(BuildMetadata, DocumentsAreReadOnlyAsOrdinaryUtf8Files) {
    TempDir temp;
    const fs::path meta = temp.path() / "meta.json";
    const fs::path backup = temp.path() / "backup.ino";
    write_tree_file(meta, "{}");
    // The link's target is a readable regular file, so the refusal can only come from the link
    // itself.
    fs::create_symlink(meta, backup);
    BuildDocuments read = read_build_documents(meta, backup);
    EXPECT_EQ(read.meta, "{}");
    EXPECT_FALSE(read.backup) << "a link is not the backup";

    // The byte 0xff cannot occur in UTF-8.
    write_tree_file(meta, "\xff");
    fs::remove(backup);
    read = read_build_documents(meta, backup);
    EXPECT_FALSE(read.meta);
    EXPECT_FALSE(read.backup);
}

TEST(BuildMetadata, OnlyATrustedDigestIsTakenOverUnchecked) {
    TempDir temp;
    const fs::path build = temp.path() / "build";
    fs::create_directories(build);
    struct Case {
        std::optional<std::string> candidate;
        SignatureTrust trust;
        bool taken;
    };
    // Each row after the first spoils one condition: lowercase digits, length 64, trust, or
    // presence.
    const Case cases[] = {
        {k_digest, SignatureTrust::trusted, true},
        {std::string(64, 'A'), SignatureTrust::trusted, false},
        {std::string(63, 'a'), SignatureTrust::trusted, false},
        {k_digest, SignatureTrust::untrusted, false},
        {std::nullopt, SignatureTrust::trusted, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.candidate.value_or("none"));
        // Without a compile database a computed signature is none.
        EXPECT_EQ(dependency_signature_or_compute(row.candidate, row.trust, build, temp.path(), nullptr),
                  row.taken ? row.candidate : std::nullopt);
    }
}

TEST(BuildMetadata, CommitMarkerInvalidation) {
    TempDir temp;
    const fs::path meta = temp.path() / "meta.json";
    EXPECT_TRUE(invalidate_build_meta_commit_marker(meta)) << "absent counts as deleted";
    write_tree_file(meta, "{}");
    EXPECT_TRUE(invalidate_build_meta_commit_marker(meta));
    EXPECT_FALSE(fs::exists(meta));

    // A directory cannot be deleted as a marker file, which forces the error path.
    fs::create_directories(meta);
    const Result<void> refused = invalidate_build_meta_commit_marker(meta);
    ASSERT_FALSE(refused);
    // Just the prefix is compared, because the cause after the colon may vary by system.
    EXPECT_TRUE(refused.error().message.starts_with("failed to invalidate build metadata commit marker " +
                                                    meta.string() + ": "))
        << refused.error().message;
}

}  // namespace
}  // namespace zarn::engine::orchestrator::build_metadata
