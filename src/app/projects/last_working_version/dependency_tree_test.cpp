/*
 * Runs the directory digest and the snapshot copy on real trees below a temporary folder and
 * compares exact digests and error texts. The digest tests rebuild the fed bytes by hand, so a
 * change of field order, length encoding or key order shows up as a different hash. The copy tests
 * pass a RunningTotals from call to call, because the limits hold for a whole version and not for
 * one library. The rest pins down what each operation refuses: links and special files for both,
 * empty files for the digest alone, and a tree without files for the copy.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/projects/last_working_version/dependency_tree.hpp"
#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects::last_working_version {
namespace {

namespace fs = std::filesystem;
using testing::write_tree_file;

// Uses EXPECT because ASSERT can't be used in a function that returns a value. A failed digest is
// recorded here with its message, and the caller's comparison still runs.
std::string tree_digest(const fs::path& root) {
    const auto digest = hash_directory_tree(root);
    EXPECT_TRUE(digest) << digest.error().message;
    return digest ? digest->content_sha256 : "";
}

TEST(DependencyTree, DigestFeedsEachFilesPathLengthPathSizeAndContent) {
    const testing::TempDir temp;
    write_tree_file(temp / "a.txt", "abc");
    const auto digest = hash_directory_tree(temp.path());
    ASSERT_TRUE(digest) << digest.error().message;
    // The 24 bytes are 8 for the path length 5, 5 for "a.txt", 8 for the size 3 and 3 for "abc",
    // with both numbers little-endian. The explicit length is needed because the literal holds
    // zero bytes, at which a plain C string would end.
    EXPECT_EQ(digest->content_sha256,
              hash::sha256_hex(std::string("\5\0\0\0\0\0\0\0a.txt\3\0\0\0\0\0\0\0abc", 24)));
    EXPECT_EQ(digest->file_count, 1u);
    EXPECT_EQ(digest->total_bytes, 3u);
    EXPECT_EQ(*hash_version_file(temp / "a.txt"), hash::sha256_hex("abc"));
}

TEST(DependencyTree, DigestDependsOnNamesOrderAndFileBoundariesButNotOnFolders) {
    const testing::TempDir temp;
    const auto tree = [&](std::string_view name,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
        const fs::path root = temp / name;
        fs::create_directories(root);
        for (const auto& [path, content] : files) {
            write_tree_file(root / path, content);
        }
        return tree_digest(root);
    };
    const std::string base = tree("base", {{"src/x.h", "12"}, {"src.txt", "345"}, {"B.txt", "6"}});
    // Folders are not fed to the digest, so adding two empty ones must leave it unchanged.
    fs::create_directories(temp / "base" / "empty" / "deeper");
    EXPECT_EQ(tree_digest(temp / "base"), base);
    EXPECT_NE(tree("renamed", {{"src/y.h", "12"}, {"src.txt", "345"}, {"B.txt", "6"}}), base);
    // The names and the total of 6 content bytes equal those of the base tree; just the split
    // between two files differs. The size fed before each content is what keeps such trees apart.
    EXPECT_NE(tree("moved", {{"src/x.h", "123"}, {"src.txt", "45"}, {"B.txt", "6"}}), base);
    // The keys are fed in byte order: "B.txt" < "src.txt" < "src/x.h".
    hash::Sha256 expected;
    // "src.txt" comes before "src/x.h" because '.' is 0x2E and '/' is 0x2F. The whole relative
    // path is the sort key, so a walk that finished a folder before looking at its sibling files
    // would give another order and another digest.
    for (const auto& [key, content] : {std::pair<std::string_view, std::string_view>{"B.txt", "6"},
                                       {"src.txt", "345"},
                                       {"src/x.h", "12"}}) {
        expected.update_u64_le(key.size());
        expected.update(key);
        expected.update_u64_le(content.size());
        expected.update(content);
    }
    EXPECT_EQ(base, expected.finish_hex());
}

TEST(DependencyTree, LinksAndEmptyFilesAreRefused) {
    const testing::TempDir temp;
    write_tree_file(temp / "lib" / "Servo.h", "x");
    write_tree_file(temp / "lib" / "empty.txt", "");
    const auto digest = hash_directory_tree(temp / "lib");
    ASSERT_FALSE(digest);
    // The message names the file below the canonical root, so the expected text is built from
    // fs::canonical and still matches when the temporary folder is itself reached through a link.
    EXPECT_EQ(digest.error().message,
              "依赖快照文件 不是非空普通文件：" + (fs::canonical(temp / "lib") / "empty.txt").string());
    // The copy takes the empty file; only the digest refuses it.
    RunningTotals totals;
    const auto copied = copy_dependency_snapshot(temp / "lib", temp / "copy", totals);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(copied->files, 2u);
    EXPECT_TRUE(fs::exists(temp / "copy" / "empty.txt"));

    // The empty file has to go first, or the digest would stop at it and the link checks below
    // would not be reached.
    fs::remove(temp / "lib" / "empty.txt");
    fs::create_directory_symlink(temp / "lib", temp / "root-link");
    // A link given as the root is followed; a link found inside the tree is refused, as the next
    // check shows.
    EXPECT_TRUE(hash_directory_tree(temp / "root-link"));
    fs::create_symlink(temp / "lib" / "Servo.h", temp / "lib" / "alias.h");
    const std::string link = (fs::canonical(temp / "lib") / "alias.h").string();
    EXPECT_EQ(hash_directory_tree(temp / "lib").error().message, "目录哈希拒绝符号链接：" + link);
    RunningTotals fresh;
    EXPECT_EQ(copy_dependency_snapshot(temp / "lib", temp / "copy2", fresh).error().message,
              "依赖快照拒绝符号链接：" + link);
}

TEST(DependencyTree, CopyLimitsCountEveryLibraryOfTheVersion) {
    const testing::TempDir temp;
    write_tree_file(temp / "one" / "a.h", "abc");
    write_tree_file(temp / "two" / "b.h", "d");
    const std::string limit = "依赖快照超过安全上限（20000 个文件 / 128 MiB）";
    // "a.h" adds 1 file and 3 bytes. The first row therefore lands exactly on both limits and
    // passes, the second ends one file over, and the third ends one byte over.
    const struct {
        RunningTotals before;
        bool accepted;
    } cases[] = {
        {{k_snapshot_file_limit - 1, k_snapshot_byte_limit - 3}, true},
        {{k_snapshot_file_limit, 0}, false},
        {{0, k_snapshot_byte_limit - 2}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.before.files);
        RunningTotals totals = row.before;
        const fs::path copy = temp / "copy";
        // The accepted row leaves "a.h" in this folder, and the later rows assert that it is
        // absent.
        fs::remove_all(copy);
        const auto copied = copy_dependency_snapshot(temp / "one", copy, totals);
        // The file is counted before the limit is tested, so the total grows even when the copy is
        // refused.
        EXPECT_EQ(totals.files, row.before.files + 1);
        if (row.accepted) {
            ASSERT_TRUE(copied) << copied.error().message;
            EXPECT_EQ(copied->bytes, 3u);
            // The totals now stand at both limits, so one more file of one byte from another
            // library is too much.
            EXPECT_EQ(copy_dependency_snapshot(temp / "two", temp / "copy-two", totals).error().message,
                      limit);
        } else {
            ASSERT_FALSE(copied);
            EXPECT_EQ(copied.error().message, limit);
            // The limit is tested before the file is written, so the refused file leaves nothing
            // behind.
            EXPECT_FALSE(fs::exists(copy / "a.h"));
        }
    }
}

TEST(DependencyTree, AFolderWithoutFilesIsRefusedAfterItsFoldersAreMade) {
    const testing::TempDir temp;
    fs::create_directories(temp / "lib" / "src" / "inner");
    RunningTotals totals;
    const auto copied = copy_dependency_snapshot(temp / "lib", temp / "copy", totals);
    ASSERT_FALSE(copied);
    // This message carries the path as the caller gave it, not the canonical one.
    EXPECT_EQ(copied.error().message, "依赖目录为空：" + (temp / "lib").string());
    EXPECT_TRUE(fs::is_directory(temp / "copy" / "src" / "inner"));
}

// A pipe, a socket or a device among the dependency's files is refused when the walk reaches it, never
// opened: a pipe without a writer would hold the copy or the digest up for good.
TEST(DependencyTree, SpecialFilesAreRefusedWithoutAWait) {
    const testing::TempDir temp;
    write_tree_file(temp / "lib" / "a.h", "x");
    const testing::SpecialFiles special(temp / "lib");
    fs::remove(temp / "lib" / "null");  // a link, refused as one before the pipe is reached
    const std::string pipe = (fs::canonical(temp / "lib") / "pipe").string();
    // An ASSERT inside the lambda leaves just the lambda, so the digest half below still runs when
    // the copy half fails.
    EXPECT_TRUE(testing::ends_without_a_wait(special, "copy", [&] {
        RunningTotals totals;
        const auto copied = copy_dependency_snapshot(temp / "lib", temp / "copy", totals);
        ASSERT_FALSE(copied);
        EXPECT_TRUE(copied.error().message.starts_with("复制依赖文件 " + pipe + " 失败："))
            << copied.error().message;
    }));
    EXPECT_TRUE(testing::ends_without_a_wait(special, "digest", [&] {
        const auto digest = hash_directory_tree(temp / "lib");
        ASSERT_FALSE(digest);
        EXPECT_EQ(digest.error().message, "依赖快照文件 不是非空普通文件：" + pipe);
    }));
}

}  // namespace
}  // namespace zarn::app::projects::last_working_version
