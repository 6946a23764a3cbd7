/*
 * Exercises the file access functions on real files, links, folders and pipes and checks results
 * against exact contents, error codes and message texts. Most tests build a small tree in a
 * temporary folder of their own, so they share no files. Cases of one kind sit in tables walked by
 * a loop whose trace names the failing row. Where a refusal must leave something untouched, the
 * test looks at that too, and two tests measure the bytes the process has read to show that a
 * refusal came early.
 */
#include "platform/fs/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

using zarn::testing::TempDir;
using zarn::testing::write_file;

TEST(FileAccess, StatDoesNotFollowLinks) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_symlink(dir / "file", dir / "link");
    const auto status = stat_no_follow(dir / "link");
    ASSERT_TRUE(status);
    // Holds only if the link itself was looked at: following it would report the ordinary file it
    // leads to.
    EXPECT_TRUE(S_ISLNK(status->st_mode));
    EXPECT_EQ(stat_no_follow(dir / "missing").error().message,
              "cannot inspect " + (dir / "missing").string() + ": No such file or directory");
}

TEST(FileAccess, AScratchFileReplacesTheContentButNeverWritesThroughALink) {
    TempDir dir;
    write_file(dir / "target", "kept");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    ASSERT_TRUE(write_scratch_file(dir / "file", "a longer first text"));
    // Shorter than the first text on purpose: writing over it without cutting the old content
    // would leave "seconder first text".
    ASSERT_TRUE(write_scratch_file(dir / "file", "second"));
    EXPECT_EQ(zarn::testing::read_file(dir / "file"), "second");
    EXPECT_FALSE(write_scratch_file(dir / "link", "through the link"));
    // The failure alone is not enough, since a link followed with truncation could empty the
    // target before the error came back.
    EXPECT_EQ(zarn::testing::read_file(dir / "target"), "kept");
}

// A resolved path's folders are made one by one, each in the folder opened before it with no link: a
// link anywhere on the way fails and nothing is made where it leads.
TEST(FileAccess, AResolvedFolderIsMadeWithNoLinkOnTheWay) {
    TempDir temp;
    std::filesystem::create_directories(temp / "outside");
    std::filesystem::create_directories(temp / "mine/kept");
    std::filesystem::create_symlink(temp / "outside", temp / "mine/link");
    // Row order matters: "mine/a/b" must first fail with ENOENT because "mine/a" is missing, and
    // only then be made with its parent. The other way round, the refusing row would find the
    // folder there already and succeed.
    const struct {
        std::string below;
        MissingParents parents;
        int error;  // 0: made (or there already)
    } rows[] = {
        {"mine/new", MissingParents::refuse, 0},
        {"mine/kept", MissingParents::refuse, 0},
        {"mine/a/b", MissingParents::refuse, ENOENT},
        {"mine/a/b", MissingParents::create, 0},
        {"mine/link", MissingParents::refuse, ELOOP},
        {"mine/link/new", MissingParents::refuse, ELOOP},
        {"mine/link/a/b", MissingParents::create, ELOOP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.below);
        // The whole absolute path is walked without links, so the temporary folder's own path has
        // to be free of them too, or even the plain rows would end in ELOOP.
        const auto made = create_resolved_folder(temp / row.below, row.parents);
        if (row.error == 0) {
            // The text is streamed only when the expectation fails, so error() is never asked of a
            // success.
            EXPECT_TRUE(made) << made.error().text();
            // symlink_status keeps a link to a folder from passing as the folder that should have
            // been made.
            EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(temp / row.below)));
        } else {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().code, row.error);
        }
    }
    // Both "mine/link/new" and "mine/link/a/b" would have left an entry here had the link been
    // followed before the failure.
    EXPECT_TRUE(std::filesystem::is_empty(temp / "outside"));
}

TEST(FileAccess, OpensOnlyOrdinaryFiles) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_symlink(dir / "file", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    // No writer ever opens this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    EXPECT_TRUE(open_regular_no_follow(dir / "file"));
    // The exact messages separate the reasons: a link is refused as a link even though it leads to
    // an ordinary file, while a folder and a FIFO are refused for their kind.
    const struct {
        const char* name;
        std::string message;
    } refused[] = {
        {"link", "refusing to follow a link: " + (dir / "link").string()},
        {"folder", "not an ordinary file: " + (dir / "folder").string()},
        {"fifo", "not an ordinary file: " + (dir / "fifo").string()},
        {"missing", "cannot open " + (dir / "missing").string() + ": No such file or directory"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto opened = open_regular_no_follow(dir / c.name);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, c.message);
    }
}

TEST(FileAccess, BoundedReadStopsOneByteOverTheCap) {
    TempDir dir;
    const std::string content(100'000, 'z');
    write_file(dir / "file", content);
    write_file(dir / "empty", "");

    // The cap is inclusive: 100,000 bytes pass a cap of 100,000, and an empty file passes a cap of
    // 0.
    EXPECT_EQ(read_regular_file_bounded(dir / "file", content.size()).value(), content);
    EXPECT_EQ(read_regular_file_bounded(dir / "empty", 0).value(), "");
    const auto over = read_regular_file_bounded(dir / "file", content.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "file is larger than 99999 bytes: " + (dir / "file").string());
    // Refused by its size before a byte is read; from a position only the rest counts.
    const std::uint64_t before = zarn::testing::bytes_read_by_this_process();
    EXPECT_FALSE(read_regular_file_bounded(dir / "file", 10));
    // The counter covers the whole process, so some slack is left for other reads; reading the
    // 100,000 byte file through would still go far past it.
    EXPECT_LT(zarn::testing::bytes_read_by_this_process() - before, 4096u);
    const Fd positioned(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    // From offset 99,990 of 100,000 bytes exactly 10 remain, which fits the cap of 10 although the
    // file's full size does not.
    ASSERT_EQ(::lseek(positioned.get(), 99'990, SEEK_SET), 99'990);
    EXPECT_EQ(read_bounded(positioned, 10, dir / "file").value(), std::string(10, 'z'));
}

// Equal only to the same bytes of an ordinary file; a difference in the first block ends the reading.
TEST(FileAccess, HoldsExactlyTheSameBytesOnly) {
    TempDir dir;
    // Several 64 KiB blocks long, with a pattern that repeats every 23 bytes. As 65,536 is no
    // multiple of 23 (9 left over), neighbouring blocks differ, and comparing a block at the wrong
    // offset cannot pass unnoticed.
    std::string content(300'000, '\0');
    for (std::size_t index = 0; index < content.size(); ++index) {
        content[index] = static_cast<char>('a' + index % 23);
    }
    write_file(dir / "file", content);
    std::filesystem::create_symlink(dir / "file", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    std::string last_differs = content;
    // Index 299,999 holds 'k' (299,999 % 23 is 10), so 'd' is a real change in the very last byte
    // with the size kept equal.
    last_differs.back() = 'd';
    // The folder and missing rows ask for no bytes at all, so treating something unreadable as
    // empty content would wrongly answer true.
    const struct {
        const char* name;
        std::string bytes;
        bool held;
    } rows[] = {
        {"file", content, true},
        {"file", last_differs, false},
        {"file", content.substr(1), false},
        {"file", content + "c", false},
        {"link", content, false},
        {"folder", "", false},
        {"missing", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.name << " " << row.bytes.size());
        EXPECT_EQ(holds_exactly(dir / row.name, row.bytes), row.held);
        // The same bytes in pieces, empty ones among them, cut inside and at the edges of a read's block.
        const std::string_view bytes = row.bytes;
        // With a cut of 65,535 the seven byte middle piece covers offsets 65,535 to 65,541 and so
        // straddles the first 64 KiB edge; 65,536 starts it right on that edge.
        for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                      std::size_t{200'000}, bytes.size()}) {
            // Clamped because substr throws for a start past the end: the rows with empty bytes
            // would otherwise fail on the cut of 200,000. A cut at the very end leaves the last
            // pieces empty.
            const std::size_t at = std::min(cut, bytes.size());
            const std::size_t next = std::min(at + 7, bytes.size());
            const std::string_view pieces[] = {bytes.substr(0, at), "", bytes.substr(at, next - at),
                                               bytes.substr(next)};
            EXPECT_EQ(holds_exactly(dir / row.name, pieces), row.held) << cut;
        }
    }
    std::string first_differs = content;
    first_differs.front() = 'd';
    const std::uint64_t before = zarn::testing::bytes_read_by_this_process();
    EXPECT_FALSE(holds_exactly(dir / "file", first_differs));
    // Sizes are equal here, so content must be read. One 64 KiB block plus slack makes 69,632
    // bytes; a second block would bring the count to at least 131,072.
    EXPECT_LT(zarn::testing::bytes_read_by_this_process() - before, 64u * 1024 + 4096);
}

// Files below an open folder are refused as by path: a final link, a folder and a FIFO (at once).
TEST(FileAccess, ReadsOrdinaryFilesBelowAnOpenFolder) {
    TempDir dir;
    zarn::testing::write_tree_file(dir / "sub" / "file", "below");
    std::filesystem::create_symlink(dir / "sub" / "file", dir / "sub" / "link");
    std::filesystem::create_directory(dir / "sub" / "folder");
    ASSERT_EQ(::mkfifo((dir / "sub" / "fifo").c_str(), 0600), 0);
    const Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());

    // "below" is 5 bytes long, so this limit just fits, and the limit of 4 in the first refused
    // row is the nearest one that does not.
    EXPECT_EQ(read_regular_file_bounded_at(folder, "sub/file", 5).value(), "below");
    const struct {
        const char* relative;
        std::size_t limit;
        std::string message;
    } refused[] = {
        {"sub/file", 4, "file is larger than 4 bytes: sub/file"},
        {"sub/link", 100, "refusing to follow a link: sub/link"},
        {"sub/folder", 100, "not an ordinary file: sub/folder"},
        {"sub/fifo", 100, "not an ordinary file: sub/fifo"},
        {"sub/missing", 100, "cannot open sub/missing: No such file or directory"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.relative);
        const auto read = read_regular_file_bounded_at(folder, c.relative, c.limit);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, c.message);
    }
}

// A descriptor left non-blocking is made to wait once a read would block, so no data is missed.
TEST(FileAccess, BoundedReadWaitsOnANonBlockingDescriptor) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const Fd reader(ends[0]);
    Fd writer(ends[1]);
    ASSERT_EQ(::fcntl(reader.get(), F_SETFL, O_NONBLOCK), 0);
    // The delay lets the reader meet an empty pipe whose writing end is still open, the state in
    // which a non-blocking read fails with EAGAIN rather than reporting the end.
    std::thread late([&writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(write_all(writer, "late"));
        // Closing the writing end is what gives the reader its end of file; with it open, a
        // waiting read would never finish.
        writer.reset();
    });
    const auto read = read_bounded(reader, 100, "pipe");
    // Joined before any assertion may leave the test: destroying a thread still joinable ends the
    // process, and the thread uses `writer` by reference.
    late.join();
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, "late");
    // The switch to waiting is lasting: the flag stays cleared on the descriptor after the read.
    EXPECT_EQ(::fcntl(reader.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(FileAccess, IdentityChangesWithContentAndReplacement) {
    TempDir dir;
    write_file(dir / "file", "one");
    // Opens the path anew on each call, so the identity is that of whatever file the name leads to
    // at that moment.
    const auto identity_now = [&] {
        return file_identity(open_regular_no_follow(dir / "file").value(), "f");
    };
    const FileIdentity first = identity_now().value();
    EXPECT_EQ(identity_now().value(), first);
    EXPECT_EQ(first.size, 3u);

    // The size goes from 3 to 5, so the identities differ even if both writes fall on the same
    // tick of the coarse file clock.
    write_file(dir / "file", "three");
    EXPECT_NE(identity_now().value(), first);

    // Made while "file" still exists, so the two inodes must differ; deleting first and creating
    // afterwards could hand the same inode number out again.
    write_file(dir / "other", "three");
    const FileIdentity before_rename = identity_now().value();
    std::filesystem::rename(dir / "other", dir / "file");
    EXPECT_NE(identity_now().value().inode, before_rename.inode);
}

TEST(FileAccess, AVersionDigestDiffersExactlyWhenTheVersionDoes) {
    TempDir dir;
    write_file(dir / "file", "one");
    std::filesystem::create_symlink(dir / "file", dir / "link");
    const auto digest = [](const std::optional<FileVersion>& version) {
        hash::Sha256 hash;
        hash_version(hash, version);
        return hash.finish_hex();
    };
    const auto followed = file_version(dir / "link", FinalLink::follow);
    const auto own = file_version(dir / "link", FinalLink::refuse);
    ASSERT_TRUE(followed && own);
    EXPECT_EQ(digest(followed), digest(file_version(dir / "link", FinalLink::follow)));
    // The link's own identity alone, the link with its target and no version at all are three versions.
    EXPECT_NE(digest(followed), digest(own));
    EXPECT_NE(digest(own), digest(std::nullopt));
    // Rewriting the target changes only the version that includes it. The link entry is untouched,
    // so its own digest must stay the same.
    write_file(dir / "file", "three");
    EXPECT_NE(digest(file_version(dir / "link", FinalLink::follow)), digest(followed));
    EXPECT_EQ(digest(file_version(dir / "link", FinalLink::refuse)), digest(own));
}

TEST(FileAccess, FinalPathFollowsTheOpenFile) {
    TempDir dir;
    write_file(dir / "before", "x");
    const Fd file = open_regular_no_follow(dir / "before").value();
    std::filesystem::rename(dir / "before", dir / "after");
    // The temporary folder is made canonical because the kernel reports a path without links,
    // which the folder's own name may contain.
    EXPECT_EQ(final_path(file).value(), std::filesystem::canonical(dir.path()) / "after");
}

TEST(FileAccess, ModifiedMillisFollowsLinksAndTruncates) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_symlink(dir / "file", dir / "link");
    // Fractions are cut, not rounded: 987,654,321 ns gives 987 ms, not 988, and 999,999 ns gives
    // 0. Five seconds before 1970 must give 0, not wrap round to a huge unsigned value.
    const struct {
        std::timespec time;
        uint128 millis;
    } cases[] = {
        {{1'234'567'890, 987'654'321}, uint128{1'234'567'890'987}},
        {{0, 999'999}, 0},
        {{-5, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<long>(c.time.tv_sec));
        const std::timespec times[2] = {c.time, c.time};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file").c_str(), times, 0), 0);
        EXPECT_TRUE(file_modified_millis(dir / "link") == c.millis);
        // Comparing an optional with a value fails when it is empty, so a time before 1970 must
        // come back as a present 0 here, not as none.
        EXPECT_TRUE(regular_file_modified_millis(dir / "link") == c.millis);
    }
    EXPECT_TRUE(file_modified_millis(dir / "missing") == 0);
}

TEST(FileAccess, RegularModifiedMillisOnlyForOrdinaryFiles) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_directories(dir / "folder");
    std::filesystem::create_symlink(dir / "folder", dir / "folder-link");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_TRUE(regular_file_modified_millis(dir / "file") == file_modified_millis(dir / "file"));
    // The links are followed before the kind is judged: one ends at a folder, the other nowhere,
    // and both give none, where file_modified_millis would give a time or 0.
    for (const char* name : {"folder", "folder-link", "dangling", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(regular_file_modified_millis(dir / name));
    }
}

TEST(FileAccess, OpensBeneathARootOnly) {
    TempDir temp;
    std::filesystem::create_directories(temp / "root" / "sub");
    write_file(temp / "root" / "sub" / "file", "x");
    // Really exists, so the rows leading to it fail for leaving the root and not for a missing
    // file.
    write_file(temp / "outside", "x");
    std::filesystem::create_symlink("sub", temp / "root" / "inner");
    std::filesystem::create_symlink(temp / "outside", temp / "root" / "escape");
    std::filesystem::create_symlink("../outside", temp / "root" / "up");
    const Fd root(::open((temp / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root.valid());
    struct Row {
        const char* relative;
        int flags;
        bool opens_following;  // links inside followed
        bool opens_refusing;   // links inside refused
    };
    // "inner/file" is the row that tells the modes apart: its link lies in the middle of the path
    // and stays below the root. As the final part, "inner" is refused for reading in both modes.
    const Row rows[] = {
        {"sub/file", O_RDONLY, true, true},
        {"inner/file", O_RDONLY, true, false},
        {"../outside", O_RDONLY, false, false},
        {"escape", O_RDONLY, false, false},
        {"up", O_RDONLY, false, false},
        {"inner", O_RDONLY, false, false},
        {"missing", O_RDONLY, false, false},
        {"inner", O_PATH, true, true},  // O_PATH opens a final link itself
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.relative);
        EXPECT_EQ(open_beneath(root, row.relative, row.flags, LinksInside::followed).valid(), row.opens_following);
        EXPECT_EQ(open_beneath(root, row.relative, row.flags, LinksInside::refused).valid(), row.opens_refusing);
    }
}

}  // namespace
}  // namespace zarn::platform::fs
