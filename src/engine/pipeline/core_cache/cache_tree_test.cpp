/*
 * Checks copying, replacing and comparing on small real folder trees, and the byte comparison on
 * single files. A test builds its trees below a fresh TempDir, calls the functions and then looks
 * at the results and at the disk. Copying and comparing are also checked against one another: a
 * tree copied into an empty place must compare as identical, even when the source holds a link.
 */
#include "engine/pipeline/core_cache/cache_tree.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::core_cache {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

TEST(CopyCacheTree, CopiesFilesOverwritesAndNeverFollowsLinks) {
    TempDir temp;
    write_tree_file(temp / "source/core.a", "archive");
    write_tree_file(temp / "source/deep/er/wiring.o", "object");
    write_tree_file(temp / "outside/secret", "outside");
    fs::create_directory_symlink(temp / "outside", temp / "source/linked_folder");
    fs::create_symlink(temp / "outside/secret", temp / "source/linked_file");
    write_tree_file(temp / "target/core.a", "old archive");
    write_tree_file(temp / "target/stale.o", "stale");
    // A link already at a target name is replaced, not written through.
    fs::create_directories(temp / "target/deep/er");
    fs::create_symlink(temp / "outside/secret", temp / "target/deep/er/wiring.o");

    ASSERT_TRUE(copy_cache_tree(temp / "source", temp / "target"));
    EXPECT_EQ(read_file(temp / "target/core.a"), "archive");
    EXPECT_EQ(read_file(temp / "target/deep/er/wiring.o"), "object");
    // Reading follows links, so the content check above would also see "object" if the copy had
    // written through the link. The link being gone and the outside file being unchanged are what
    // tell the two apart.
    EXPECT_FALSE(fs::is_symlink(temp / "target/deep/er/wiring.o"));
    EXPECT_EQ(read_file(temp / "outside/secret"), "outside");
    EXPECT_TRUE(fs::exists(temp / "target/stale.o"));
    // symlink_status looks at the name itself. A plain exists follows links, so a copied link with
    // a missing destination would pass for absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "target/linked_folder")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "target/linked_file")));

    // Links are left out on both sides, the stale file is not.
    EXPECT_FALSE(directory_trees_identical(temp / "source", temp / "target"));
    ASSERT_TRUE(replace_tree_with_copy(temp / "source", temp / "target"));
    EXPECT_TRUE(directory_trees_identical(temp / "source", temp / "target"));
    EXPECT_FALSE(fs::exists(temp / "target/stale.o"));
}

TEST(CopyCacheTree, ALinkBackIntoTheTreeIsNeitherCopiedNorCompared) {
    TempDir temp;
    write_tree_file(temp / "source/sub/wiring.o", "object");
    // The link points to a folder above itself, so a walk that followed it would go down
    // sub/loop/sub/loop and on.
    fs::create_directory_symlink(temp / "source", temp / "source/sub/loop");
    ASSERT_TRUE(copy_cache_tree(temp / "source", temp / "target"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "target/sub/loop")));
    EXPECT_TRUE(directory_trees_identical(temp / "source", temp / "target"));
    // A root that is a link is not walked, so two such roots never pass as two empty trees.
    write_tree_file(temp / "other/file", "x");
    fs::create_directory_symlink(temp / "source", temp / "linked");
    fs::create_directory_symlink(temp / "other", temp / "linked_other");
    EXPECT_FALSE(directory_trees_identical(temp / "linked", temp / "linked_other"));
}

TEST(CopyCacheTree, MissingSourceFailsAndReplaceLeavesTargetAlone) {
    TempDir temp;
    EXPECT_FALSE(copy_cache_tree(temp / "missing", temp / "target"));
    // A named pipe is refused, not opened and waited on.
    fs::create_directories(temp / "piped");
    // Opening a pipe for reading waits for a writer, and none comes here: a copy that opened it
    // would hang instead of failing.
    ASSERT_EQ(::mkfifo((temp / "piped/core.a").c_str(), 0600), 0);
    EXPECT_FALSE(copy_cache_tree(temp / "piped", temp / "piped_copy"));
    write_tree_file(temp / "kept/file", "x");
    // The same missing source that makes the plain copy fail counts as success here, and the
    // target must not have been emptied first.
    EXPECT_TRUE(replace_tree_with_copy(temp / "missing", temp / "kept"));
    EXPECT_TRUE(fs::exists(temp / "kept/file"));
}

TEST(DirectoryTreesIdentical, ComparesNamesSizesAndBytes) {
    // 200 KiB is three full blocks of 64 KiB and a rest of 8 KiB, so a change to the last byte
    // shows only in the fourth, partly filled block.
    const std::string big(200 * 1024, 'a');
    struct Case {
        const char* name;
        std::string other_name;
        std::string other_content;
        bool identical;
    } const cases[] = {
        {"same", "sub/big.o", big, true},
        {"last block differs", "sub/big.o", big.substr(0, big.size() - 1) + "b", false},
        {"one byte longer", "sub/big.o", big + "a", false},
        {"other name", "sub/big2.o", big, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        write_tree_file(temp / "a/sub/big.o", big);
        write_tree_file(temp / "b" / c.other_name, c.other_content);
        EXPECT_EQ(directory_trees_identical(temp / "a", temp / "b"), c.identical);
    }
    TempDir temp;
    write_tree_file(temp / "a/file", "x");
    EXPECT_FALSE(directory_trees_identical(temp / "a", temp / "missing"));
    // A file compared with itself is still refused, because both roots must be folders.
    EXPECT_FALSE(directory_trees_identical(temp / "a/file", temp / "a/file"));
}

TEST(FilesHaveSameContent, OpenFailureIsAnError) {
    TempDir temp;
    write_tree_file(temp / "a", "x");
    EXPECT_FALSE(files_have_same_content(temp / "a", temp / "missing"));
    write_tree_file(temp / "b", "x");
    // Comparing with true fails both for an error and for a held false; a bare truth test would
    // only show that the files could be read.
    EXPECT_EQ(files_have_same_content(temp / "a", temp / "b"), true);
}

}  // namespace
}  // namespace zarn::engine::pipeline::core_cache
