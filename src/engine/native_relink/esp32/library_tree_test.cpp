/*
 * Real folders are built under a temporary directory and passed to the tree hash, the properties
 * check and the single-file recheck. Digests are compared with each other, never with a fixed
 * value, so the tests show what changes an identity and what does not. Refusals are compared by
 * their full message.
 */
#include "engine/native_relink/esp32/library_tree.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// Three files of 9, 22 and 0 bytes, 31 in total. The files are written first because fs::canonical
// needs an existing path; the canonical form is what the evidence path is compared with.
fs::path library(const TempDir& dir, const std::string& name) {
    const fs::path root = dir / name;
    write_tree_file(root / "library.properties", "name=Lib\n");
    write_tree_file(root / "src/lib.cpp", "int f() { return 1; }\n");
    write_tree_file(root / "src/empty.h", "");
    return fs::canonical(root);
}

TEST(LibraryTree, DigestCoversRelativePathsSizesAndContent) {
    TempDir dir;
    const fs::path a = library(dir, "a");
    auto evidence = hash_esp32_library_tree(a);
    ASSERT_TRUE(evidence.has_value()) << evidence.error().text();
    // The empty header counts as a file although it adds no bytes.
    EXPECT_EQ(evidence->file_count.value, 3U);
    EXPECT_EQ(evidence->total_bytes, 31U);
    EXPECT_EQ(evidence->path, a.string());
    // Where the root lies does not matter, only what is below it.
    EXPECT_EQ(hash_esp32_library_tree(library(dir, "elsewhere/b"))->tree_sha256, evidence->tree_sha256);

    // The new text is also 22 bytes long, so only the content can account for the new digest.
    write_tree_file(a / "src/lib.cpp", "int f() { return 2; }\n");
    const std::string edited = hash_esp32_library_tree(a)->tree_sha256;
    EXPECT_NE(edited, evidence->tree_sha256);
    // Linux keeps letter case, so a name that differs only in case is another file.
    fs::rename(a / "src/empty.h", a / "src/Empty.h");
    // Compared with the digest taken after the edit, so the rename is the only difference between
    // the two.
    EXPECT_NE(hash_esp32_library_tree(a)->tree_sha256, edited);
}

TEST(LibraryTree, RefusesTreesASealCannotDescribe) {
    TempDir dir;
    const fs::path linked = library(dir, "linked");
    // The link points to a file inside the same library and is refused all the same.
    fs::create_symlink(linked / "src/lib.cpp", linked / "src/alias.cpp");
    // Folders alone do not make a library: the walk succeeds here but collects nothing.
    fs::create_directories(dir / "hollow/src/deeper");
    fs::path deep = dir / "deep";
    // 33 nested folders, one more than the 32 allowed. The tree has no files either, but the depth
    // message is expected because the walk fails before the check for an empty list.
    for (int level = 0; level < 33; ++level) {
        deep /= "d";
    }
    fs::create_directories(deep);
    struct Row {
        fs::path root;
        std::string error;
    };
    const Row rows[] = {
        {linked, "UnsafePath: library tree contains a symlink or reparse entry: " + (linked / "src/alias.cpp").string()},
        {fs::canonical(dir / "hollow"), "MissingEvidence: selected library root contains no ordinary files"},
        {fs::canonical(dir / "deep"), "BoundExceeded: library tree exceeds the bounded directory depth"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        auto evidence = hash_esp32_library_tree(row.root);
        ASSERT_FALSE(evidence.has_value());
        EXPECT_EQ(evidence.error().text(), row.error);
    }
}

TEST(LibraryTree, PropertiesAskingForArchiveOrLinkSemanticsAreRefused) {
    TempDir dir;
    struct Row {
        std::string properties;
        std::string key;  // empty: accepted
    };
    const Row rows[] = {
        {"precompiled=False\nldflags=\n", ""},
        {"precompiled=\ndot_a_linkage=false\n", ""},
        {"name=x\nprecompiled=true\n", "precompiled"},
        {"precompiled=full\n", "precompiled"},
        {"dot_a_linkage=true\n", "dot_a_linkage"},
        {"  LDFLAGS = false\n", "ldflags"},
    };
    const fs::path root = dir / "lib";
    // The folder does not exist yet, so this covers a library without a properties file.
    EXPECT_TRUE(check_library_properties_semantics(root).has_value());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.properties);
        write_tree_file(root / "library.properties", row.properties);
        auto checked = check_library_properties_semantics(root);
        if (row.key.empty()) {
            EXPECT_TRUE(checked.has_value());
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        // The key is reported in lower case, as for "  LDFLAGS = false", and the root is shown as
        // it was passed in.
        EXPECT_EQ(checked.error().text(), "UnsupportedLibrarySemantics: library " + root.string() +
                                              " requires Arduino archive/precompiled/link semantics via " + row.key);
    }
}

TEST(LibraryTree, RecheckedCapturedFileMustBeUnchanged) {
    TempDir dir;
    const fs::path root = library(dir, "a");
    CapturedFileCache cache;
    const std::vector<fs::path> roots{root};
    auto evidence = capture_file_evidence_record(cache, root / "src/lib.cpp", roots, 1024, "library source");
    ASSERT_TRUE(evidence.has_value());
    EXPECT_TRUE(recheck_captured_file(*evidence, 1024, EmptyFile::refused, "reused manifest evidence").has_value());
    // The replacement has the same length, so the recheck must notice the content and cannot rely
    // on size.
    write_tree_file(root / "src/lib.cpp", "int f() { return 3; }\n");
    EXPECT_EQ(recheck_captured_file(*evidence, 1024, EmptyFile::refused, "reused manifest evidence").error().text(),
              "EvidenceMismatch: reused manifest evidence changed after the complete pre-link refresh: " + evidence->path);
    // The 0-byte file is under the 1024-byte bound and fails only because this helper refuses
    // empty files.
    EXPECT_EQ(capture_file_evidence_record(cache, root / "src/empty.h", roots, 1024, "library source").error().text(),
              "BoundExceeded: library source size is outside the bounded contract: 0 bytes");
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
