/*
 * Builds real folder trees with links in a temporary directory and runs the library walk, the
 * folded sort and the tree copy over them. The walk tests turn entries into paths relative to the
 * starting folder and compare them as ordered lists. The copy test reads its result back through
 * the same `plain_files` helper.
 */
#include "engine/libraries/library_fs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/libraries/test_trees.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using test_trees::make_files;
using testing::TempDir;
using Texts = std::vector<std::string>;

// The plain files a library walk from `folder` finds, below it, in the walk's order.
Texts plain_files(const stdfs::path& folder, DotFolders dot_folders) {
    Texts found;
    const std::string root = folder.native();
    platform::fs::walk_tree(folder, library_walk_rules(8, dot_folders),
                            [&](const platform::fs::EntryIdentity& entry) {
                                if (is_plain_file_entry(entry)) {
                                    // `root` is the folder as the caller wrote it, so a walk
                                    // started at `linked` also reports `a.h`, and both starting
                                    // folders can share one expected list.
                                    found.emplace_back(entry.relative_to(root));
                                }
                                return library_walk_step(entry);
                            });
    return found;
}

TEST(LibraryWalk, ResolvesTheFolderItIsGivenButEntersNoLinkBelowIt) {
    TempDir dir;
    make_files(dir / "Lib", {{"a.h", ""}, {"sub/b.h", ""}, {".git/c.h", ""}});
    make_files(dir / "elsewhere", {{"d.h", ""}});
    // The links cover separate cases: a folder outside the library, a folder that contains the
    // link itself, a single file, and a link used as the starting folder.
    stdfs::create_directory_symlink(dir / "elsewhere", dir / "Lib" / "out");
    stdfs::create_directory_symlink(dir / "Lib", dir / "Lib" / "sub" / "loop");
    stdfs::create_symlink(dir / "elsewhere" / "d.h", dir / "Lib" / "d.h");
    stdfs::create_directory_symlink(dir / "Lib", dir / "linked");
    for (const stdfs::path& folder : {dir / "Lib", dir / "linked"}) {
        SCOPED_TRACE(folder.native());
        EXPECT_EQ(plain_files(folder, DotFolders::skip), (Texts{"a.h", "sub/b.h"}));
        EXPECT_EQ(plain_files(folder, DotFolders::walk), (Texts{".git/c.h", "a.h", "sub/b.h"}));
    }
    EXPECT_TRUE(plain_files(dir / "missing", DotFolders::walk).empty());
}

TEST(LibraryWalk, FoldedOrderSortsEachFolderByItsLowerCasedNamesThenTheirBytes) {
    TempDir dir;
    make_files(
        dir / "Lib",
        {{"b.h", ""}, {"a.h", ""}, {"A.h", ""}, {"c.h", ""}, {"C/x.h", ""}, {"C/W.h", ""}, {"_.h", ""}});
    const std::string root = (dir / "Lib").native();
    Texts order;
    for (const platform::fs::EntryIdentity& entry :
         in_folded_order(platform::fs::walk_tree(dir / "Lib", library_walk_rules(8, DotFolders::walk)))) {
        order.emplace_back(entry.relative_to(root));
    }
    // The root is the empty text. `_` (0x5F) sorts before `a` (0x61) once names are lower-cased,
    // `A.h` and `a.h` tie and fall back to their bytes, and `C` precedes `c.h` as the shorter
    // text, with its own entries directly behind it.
    EXPECT_EQ(order, (Texts{"", "_.h", "A.h", "a.h", "b.h", "C", "C/W.h", "C/x.h", "c.h"}));
}

TEST(LibraryCopy, CopiesTheWholeTreeButNoLinkAndEndsAtTheFirstError) {
    TempDir dir;
    make_files(dir / "Lib", {{"a.h", "a"}, {"src/deep/b.cpp", "b"}, {".hidden/c.h", "c"}, {"skip.h", ""}});
    stdfs::create_directory_symlink(dir / "Lib", dir / "Lib" / "src" / "loop");
    stdfs::create_directory_symlink(dir / "Lib", dir / "linked");
    const auto leave_out = [](const platform::fs::EntryIdentity& entry) {
        return stdfs::path(entry.path).filename() == "skip.h";
    };
    // The result converts to true on an error, so false here means the copy succeeded.
    ASSERT_FALSE(copy_library_tree(dir / "linked", dir / "copy", leave_out));
    EXPECT_EQ(plain_files(dir / "copy", DotFolders::walk), (Texts{".hidden/c.h", "a.h", "src/deep/b.cpp"}));
    // `symlink_status` looks at the link itself, so a copied link would be noticed even with its
    // target gone.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "copy" / "src" / "loop")));

    EXPECT_TRUE(copy_library_tree(dir / "missing", dir / "copy2"));
    // A pipe is no file to copy: the copy ends with an error instead of waiting for a writer.
    const testing::SpecialFiles special(dir / "Lib");
    EXPECT_TRUE(testing::ends_without_a_wait(
        special, "copy", [&] { EXPECT_TRUE(copy_library_tree(dir / "Lib", dir / "copy3")); }));
}

}  // namespace
}  // namespace zarn::engine::libraries
