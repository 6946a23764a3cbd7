/*
 * Pins down the results of the path checks, down to the exact error text. The name and normalising
 * cases work on strings alone, while the directory case builds a small tree in a temporary folder.
 * Except for the plain-file case, errors are compared as whole values, so a reworded message fails
 * here even when its kind is unchanged.
 */
#include "platform/fs/path_guard.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

using zarn::testing::TempDir;

TEST(PathGuard, SafeFileNames) {
    for (const char* name : {"sketch.ino", "my sketch.ino", "..hidden", "a.", "Ünïcode名"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_safe_file_name(name));
    }
    // The last two names sit at the edges of the refused range: 0x7f is U+007F, and the bytes c2
    // 9f encode U+009F.
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "tab\there", "del\x7f", "c1\xc2\x9f"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_safe_file_name(name));
    }
}

TEST(PathGuard, NormalizesLexically) {
    EXPECT_EQ(normalize_absolute_path("/a/./b//c/").value(), "/a/b/c");
    EXPECT_EQ(normalize_absolute_path("/").value(), "/");
    EXPECT_EQ(normalize_absolute_path("/a/../b").error(),
              (GuardError{GuardFailure::invalid_path, "path contains parent traversal: /a/../b"}));
    EXPECT_EQ(normalize_absolute_path("a/b").error(),
              (GuardError{GuardFailure::invalid_path, "path is not absolute: a/b"}));
}

TEST(PathGuard, OrdinaryDirectoryRefusesAFinalLinkButResolvesHigherOnes) {
    TempDir dir;
    // The expected results below are canonical paths, so the root must be free of links as well.
    const auto root = std::filesystem::canonical(dir.path());
    std::filesystem::create_directories(root / "real" / "inner");
    std::filesystem::create_directory_symlink(root / "real", root / "link");
    zarn::testing::write_file(root / "file", "x");

    // Here the link is not the last component, so it resolves to "real", and the trailing "." is
    // dropped.
    EXPECT_EQ(require_ordinary_directory(root / "link" / "inner" / ".").value(), root / "real" / "inner");
    EXPECT_EQ(require_ordinary_directory(root / "link").error(),
              (GuardError{GuardFailure::unsafe_filesystem_entry,
                          "directory is not an ordinary directory: " + (root / "link").string()}));
    EXPECT_EQ(require_ordinary_directory(root / "file").error().kind, GuardFailure::unsafe_filesystem_entry);
    EXPECT_EQ(require_ordinary_directory(root / "none").error(),
              (GuardError{GuardFailure::missing_file, "cannot inspect directory " + (root / "none").string() +
                                                          ": No such file or directory"}));
}

}  // namespace
}  // namespace zarn::platform::fs
