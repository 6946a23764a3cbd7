/*
 * Exercises the manifest's round trip, its refusals, the order of a commit's steps and the cleanup
 * of a managed build folder, all on real files in temporary folders. The sample manifest is the
 * starting point, and each test changes just the members it is about. Where a refusal is expected,
 * the tests also look at what is left on disk, since a partial write would matter as much as a
 * wrong error.
 */
#include "engine/native_relink/avr/manifest_commit.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "engine/native_relink/avr/manifest_samples_for_tests.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

TEST(ManifestFile, WrittenFormReadsBackWithItsDigest) {
    testing::TempDir temp;
    const documents::NativeRelinkManifest manifest = sample_native_relink_manifest();
    const std::string text = serialize_native_relink_manifest(manifest);
    // The searched texts pin the layout: two spaces of indent, an empty list on one line, an unset
    // optional written as null, and no newline after the closing brace.
    EXPECT_NE(text.find("\n  \"libraryRoots\": [],\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"libraryTreeSignature\": null"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    testing::write_tree_file(temp / "m.json", text);
    const auto read = read_native_relink_manifest(temp / "m.json");
    ASSERT_TRUE(read.has_value()) << read.error().detail;
    EXPECT_EQ(read->first, manifest);
    EXPECT_EQ(read->second, hash::sha256_hex(text));
}

TEST(ManifestFile, RefusesOversizedDuplicatedAndLinkedManifests) {
    testing::TempDir temp;
    const std::string text = serialize_native_relink_manifest(sample_native_relink_manifest());

    std::string padded = text;
    // The spaces go right after the opening brace, where JSON allows them, and bring the text to
    // one byte over the limit. With a text of 3000 bytes and a limit of 1048576, that is 1045577
    // spaces.
    padded.insert(1, documents::k_native_relink_manifest_max_bytes + 1 - text.size(), ' ');
    testing::write_tree_file(temp / "big.json", padded);
    EXPECT_EQ(read_native_relink_manifest(temp / "big.json").error().detail,
              "native relink manifest exceeds 1 MiB");
    padded.erase(1, 1);  // exactly 1 MiB
    testing::write_tree_file(temp / "limit.json", padded);
    EXPECT_TRUE(read_native_relink_manifest(temp / "limit.json").has_value());

    // Dropping the first character removes the old opening brace, so the text stays well formed
    // apart from naming "profile" twice. Both values are "release", so the repetition itself is
    // what gets refused.
    testing::write_tree_file(temp / "twice.json", "{\"profile\": \"release\"," + text.substr(1));
    const auto twice = read_native_relink_manifest(temp / "twice.json");
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().code, Code::InvalidManifest);
    EXPECT_TRUE(twice.error().detail.starts_with("cannot parse native relink manifest: "))
        << twice.error().detail;

    // The target was read successfully above, so only the link can be the cause of this refusal.
    fs::create_symlink(temp / "limit.json", temp / "link.json");
    EXPECT_EQ(read_native_relink_manifest(temp / "link.json").error().code, Code::UnsafeFilesystemEntry);
}

TEST(ManifestFile, DifferencesNameTheChangedSectionsOnly) {
    const documents::NativeRelinkManifest committed = sample_native_relink_manifest();
    documents::NativeRelinkManifest current = committed;
    current.toolchain_identity_generation = 7;
    current.last_source.raw_sha256 = std::string(64, 'b');
    // Only the two ignored members differ so far, which leaves no name to report.
    EXPECT_EQ(manifest_difference_sections(committed, current), "unknown");
    // The members are changed in one order and expected in alphabetical order; the nested size
    // shows up as its section, "ccdb".
    current.profile = "x";
    current.ccdb.size = 1;
    current.build_signature = "other";
    EXPECT_EQ(manifest_difference_sections(committed, current), "buildSignature,ccdb,profile");
}

TEST(ManifestFile, CommitRefusesBeforeWritingAnything) {
    testing::TempDir temp;
    documents::NativeRelinkManifest manifest = sample_native_relink_manifest();
    // The declared name and digest have to fit the arguments below, or the later calls would stop
    // at the early checks and never reach the seal.
    manifest.last_source.backup_relative_path = "native_relink_source_b_r.ino";
    manifest.last_source.raw_sha256 = hash::sha256_hex("void setup() {}");
    fs::create_directories(temp / "meta");
    fs::create_directories(temp / "other");
    const fs::path manifest_path = temp / "meta/native_relink_b_r.json";

    // The file name and the bytes are right here; only the folder differs from the manifest's.
    const auto elsewhere = commit_native_relink_manifest(
        manifest, manifest_path, temp / "other/native_relink_source_b_r.ino", "void setup() {}");
    EXPECT_EQ(elsewhere.error().detail, "manifest and source backup are not the declared sibling files");
    // One extra space between the braces is enough to change the digest.
    const auto changed = commit_native_relink_manifest(
        manifest, manifest_path, temp / "meta/native_relink_source_b_r.ino", "void setup() { }");
    EXPECT_EQ(changed.error().detail, "source bytes changed after baseline capture");
    // Both refusals come before the first write, so not even a temporary file may be here.
    EXPECT_TRUE(fs::is_empty(temp / "meta"));

    // A build folder that no longer matches fails the seal: the backup just written goes again, and no
    // manifest is left that could validate.
    const auto unsealed = commit_native_relink_manifest(
        manifest, manifest_path, temp / "meta/native_relink_source_b_r.ino", "void setup() {}");
    ASSERT_FALSE(unsealed.has_value());
    // The sample names /b/uno as its build folder. The test relies on that folder being absent
    // from the machine, which makes the seal fail after the backup has been committed.
    EXPECT_EQ(unsealed.error().detail, "cannot inspect directory /b/uno: No such file or directory");
    EXPECT_TRUE(fs::is_empty(temp / "meta"));
    EXPECT_EQ(read_native_relink_manifest(manifest_path).error().code, Code::MissingFile);

    // A backup that cannot be written stops the commit before the manifest written beside it is moved
    // into place; its temporary file goes too.
    fs::create_directories(temp / "meta/native_relink_source_b_r.ino");
    // A folder now occupies the backup's path. It passes the sibling check, which looks at the
    // name and the parent only, so the refusal comes from the file commit.
    const auto unwritable = commit_native_relink_manifest(
        manifest, manifest_path, temp / "meta/native_relink_source_b_r.ino", "void setup() {}");
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error().code, Code::UnsafeFilesystemEntry);
    EXPECT_TRUE(unwritable.error().detail.starts_with("commit destination is not an ordinary file: "))
        << unwritable.error().detail;
    // The folder created above is the only entry allowed to remain; a leftover temporary manifest
    // would appear as a second one.
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp / "meta")) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<fs::path>{"native_relink_source_b_r.ino"});
}

TEST(DirtyBuildCleanup, RemovesOnlyADirectChildOfTheRootAndTheMarkerLast) {
    testing::TempDir temp;
    const fs::path root = temp / "builds";
    for (const char* file :
         {"builds/a/core/core.a", "builds/deep/b/x.o", "meta/m.json", "meta/s.ino", "meta/m.json.dirty"}) {
        testing::write_tree_file(temp / file, "x");
    }
    const auto clean = [&](const fs::path& build) {
        return clean_managed_build_dir(temp / "meta/s.ino", temp / "meta/m.json", temp / "meta/m.json.dirty",
                                       build, root);
    };
    // Three refusals follow: a grandchild of the root, the root itself, and a link inside the root
    // that points to a proper child.
    EXPECT_FALSE(clean(root / "deep/b"));
    EXPECT_FALSE(clean(root));
    fs::create_directory_symlink(root / "a", root / "alias");
    EXPECT_FALSE(clean(root / "alias"));
    // The marker has to survive every refusal, because the build folder has not been cleaned.
    EXPECT_TRUE(fs::exists(temp / "meta/m.json.dirty"));

    EXPECT_TRUE(clean(root / "a"));
    EXPECT_FALSE(fs::exists(root / "a"));
    EXPECT_TRUE(fs::exists(root / "deep/b/x.o"));
    // Success also takes away the backup, the manifest and the marker, not just the build folder.
    EXPECT_TRUE(fs::is_empty(temp / "meta"));
    // The state files are already gone at this point too, so a repeated cleanup must succeed with
    // nothing to remove.
    EXPECT_TRUE(clean(root / "missing")) << "an absent build folder leaves only the state files to remove";
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
