/*
 * Checks the identity record from writing to refusal: its exact text, the failure without an
 * archive, the mismatches a read must reject, and the folders that may serve as candidates. The
 * tests work on real files below a TempDir. Most records come from the writer, but the table of
 * mismatches composes its JSON by hand, since the writer would not produce such records.
 */
#include "engine/pipeline/core_cache/core_cache_identity.hpp"

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::core_cache {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// The digest stays empty because measuring fills it in and a read takes it from the stored record.
// The values are given by position, so they depend on the order of the struct's fields.
CoreCacheIdentity expected_identity() {
    return {k_core_cache_schema_version, "arduino:avr:uno", "qfast2", "signature-1", true, ""};
}

TEST(CoreCacheIdentity, WritesThePrettyRecordWithTheArchiveDigest) {
    TempDir temp;
    write_tree_file(temp / "build/core/core.a", "!<arch>\nobjects");
    ASSERT_TRUE(write_core_cache_identity(temp / "build", expected_identity()));

    const std::string digest = hash::sha256_hex("!<arch>\nobjects");
    // The text is compared byte for byte, which fixes the member order, the indent of two spaces
    // and the missing newline at the end. The 7 is written out here and in the table below, so a
    // new k_core_cache_schema_version needs both changed.
    EXPECT_EQ(read_file(temp / "build/.zarn-core-cache.json"),
              "{\n  \"schema_version\": 7,\n  \"fqbn\": \"arduino:avr:uno\",\n  \"profile\": \"qfast2\",\n"
              "  \"signature\": \"signature-1\",\n  \"managed_cli_identity_available\": true,\n"
              "  \"core_archive_sha256\": \"" +
                  digest + "\"\n}");
    const auto read = read_core_cache_identity(temp / "build", expected_identity());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->core_archive_sha256, digest);
}

TEST(CoreCacheIdentity, WithoutAnArchiveCreatesTheFolderButNoIdentity) {
    TempDir temp;
    const auto written = write_core_cache_identity(temp / "empty", expected_identity());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Core archive is missing or unreadable");
    // The failed call has still created the folder; what must not exist is a record in it.
    EXPECT_TRUE(fs::is_directory(temp / "empty"));
    EXPECT_FALSE(fs::exists(temp / "empty/.zarn-core-cache.json"));
}

TEST(CoreCacheIdentity, RejectsEveryMismatchAndAChangedArchive) {
    TempDir temp;
    const fs::path folder = temp / "f";
    const std::string archive = "!<arch>\ncore";
    const std::string digest = hash::sha256_hex(archive);
    // The tail lands directly before the closing brace and so must bring its own leading comma.
    // Doubled braces stand for single ones in the format string.
    const auto document = [&](std::string_view schema, std::string_view tail) {
        return fmt::format(
            R"({{"schema_version":{},"fqbn":"arduino:avr:uno","profile":"qfast2","signature":"signature-1"{}}})",
            schema, tail);
    };
    // Holds the true digest of the unchanged archive, so a case built on it can fail only for the
    // one thing it alters.
    const std::string managed =
        fmt::format(R"(,"managed_cli_identity_available":true,"core_archive_sha256":"{}")", digest);
    // Each of these four expectations departs from the stored record in a single field, so a
    // refusal points to that field's check.
    CoreCacheIdentity without_cli = expected_identity();
    without_cli.managed_cli_identity_available = false;
    CoreCacheIdentity other_options = expected_identity();
    other_options.fqbn = "arduino:avr:uno:cpu=atmega328old";
    CoreCacheIdentity other_signature = expected_identity();
    other_signature.signature = "signature-2";
    CoreCacheIdentity other_profile = expected_identity();
    other_profile.profile = "sfast2";

    struct Case {
        const char* name;
        std::string identity;
        std::string archive;
        CoreCacheIdentity expected;
        bool valid;
    } const cases[] = {
        {"matching", document("7", managed), archive, expected_identity(), true},
        {"unknown member ignored", document("7", managed + R"(,"later":[1])"), archive, expected_identity(),
         true},
        {"older schema", document("6", managed), archive, expected_identity(), false},
        {"no managed CLI flag", document("7", fmt::format(R"(,"core_archive_sha256":"{}")", digest)), archive,
         expected_identity(), false},
        {"no digest", document("7", R"(,"managed_cli_identity_available":true)"), archive,
         expected_identity(), false},
        {"duplicate member", document("7", managed + R"(,"profile":"qfast2")"), archive, expected_identity(),
         false},
        {"archive changed by one byte", document("7", managed), "!<arch>\ncorf", expected_identity(), false},
        {"other board options", document("7", managed), archive, other_options, false},
        {"other signature", document("7", managed), archive, other_signature, false},
        {"other profile", document("7", managed), archive, other_profile, false},
        {"managed CLI gone since", document("7", managed), archive, without_cli, false},
        {"not JSON", "{", archive, expected_identity(), false},
    };
    // The cases share one folder and rewrite both files in each round. The altered archive ends in
    // "corf" instead of "core" and keeps its length, so a digest kept from the round before must
    // not be reused just because path and size agree; the following round changes it back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_tree_file(folder / ".zarn-core-cache.json", c.identity);
        write_tree_file(folder / "core/core.a", c.archive);
        EXPECT_EQ(has_core_cache_identity(folder, c.expected), c.valid);
    }
}

TEST(CoreCacheIdentity, KnownArchivePlaces) {
    for (const char* place : {"core/core.a", "core.a", "build/core/core.a", "build/core.a"}) {
        SCOPED_TRACE(place);
        // A new folder for each place keeps an archive written for an earlier place from answering
        // for this one.
        TempDir temp;
        EXPECT_FALSE(has_core_archive(temp.path()));
        write_tree_file(temp / place, "a");
        EXPECT_TRUE(has_core_archive(temp.path()));
    }
}

TEST(CoreCacheIdentity, OnlyRealFoldersWithAPlainArchiveServeAsCandidates) {
    TempDir temp;
    write_tree_file(temp / "valid/core/core.a", "archive");
    ASSERT_TRUE(write_core_cache_identity(temp / "valid", expected_identity()));
    fs::create_directory_symlink(temp / "valid", temp / "link_to_valid");
    // An identity that matches an archive reached through a link.
    write_tree_file(temp / "elsewhere/core.a", "archive");
    fs::create_directories(temp / "linked_archive/core");
    fs::create_symlink(temp / "elsewhere/core.a", temp / "linked_archive/core/core.a");
    // Both archives hold the same bytes, so the copied record names the right digest and the link
    // is left as the only reason to refuse this folder.
    fs::copy_file(temp / "valid/.zarn-core-cache.json", temp / "linked_archive/.zarn-core-cache.json");

    const auto expected = expected_identity();
    // The three bad candidates share one call, where accepting any of them would turn the answer
    // true. The call after it shows that a missing candidate is passed over and does not end the
    // search.
    EXPECT_FALSE(any_dir_has_valid_core_cache(
        {temp / "missing", temp / "link_to_valid", temp / "linked_archive"}, expected));
    EXPECT_TRUE(any_dir_has_valid_core_cache({temp / "missing", temp / "valid"}, expected));
}

}  // namespace
}  // namespace zarn::engine::pipeline::core_cache
