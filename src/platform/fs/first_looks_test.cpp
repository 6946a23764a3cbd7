#include "platform/fs/first_looks.hpp"

#include <gtest/gtest.h>

#include "platform/fs/file_access.hpp"
#include "tests/support/counting_disk.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;

// Each path is looked at and read twice, changed in between: what the work writes shows the change, the
// rest its first answer.
TEST(FirstLooks, JudgesWhatTheWorkDoesNotWriteByItsFirstLook) {
    zarn::testing::TempDir dir;
    const stdfs::path written = dir.path() / "build";
    struct Row {
        const char* name;
        stdfs::path path;
        bool looked_again;
    };
    const std::vector<Row> rows{
        {"a header outside", dir.path() / "core" / "Arduino.h", false},
        {"a file the work writes", written / "sketch" / "copy.h", true},
        {"the written folder's neighbour", dir.path() / "build2" / "x.h", false},
        {"outside through the written folder's parent", written / ".." / "lib" / "y.h", false},
        {"written, named through a dot-dot", dir.path() / "lib" / ".." / "build" / "z.h", true},
        {"written, named with doubled separators", dir.path().string() + "/build//sketch/w.h", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zarn::testing::write_tree_file(row.path, "first");
        zarn::testing::CountingDisk disk;
        const DiskInPlace in_place(disk);
        FirstLooks looks({written / ""});
        EXPECT_TRUE(looks.is_file(row.path));
        const auto first = looks.text(row.path, 64);
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, "first");
        std::filesystem::remove(row.path);
        EXPECT_EQ(looks.is_file(row.path), !row.looked_again);
        EXPECT_EQ(looks.text(row.path, 64) != nullptr, !row.looked_again);
        EXPECT_EQ(disk.looks_at(row.path), row.looked_again ? 2 : 1);
        EXPECT_EQ(disk.opens_of(row.path), row.looked_again ? 2 : 1);
    }
    // One look serves the entry and the version: a link outside is its file's entry, and its version
    // carries both, as they were at the first look.
    {
        const stdfs::path file = dir.path() / "lib" / "real.h";
        const stdfs::path link = dir.path() / "lib" / "link.h";
        zarn::testing::write_tree_file(file, "x");
        stdfs::create_symlink(file, link);
        const auto direct = file_version(link, FinalLink::follow);
        zarn::testing::CountingDisk disk;
        const DiskInPlace in_place(disk);
        FirstLooks looks({written});
        EXPECT_TRUE(looks.is_file(link));
        const auto version = looks.version(link);
        ASSERT_TRUE(version);
        EXPECT_TRUE(version->target);
        EXPECT_EQ(version, direct);
        stdfs::remove(file);
        EXPECT_TRUE(looks.is_file(link));
        EXPECT_EQ(looks.version(link), version);
        EXPECT_EQ(disk.looks_at(link), 2) << "the link's own look and its file's";
        EXPECT_FALSE(FirstLooks({written}).is_file(link)) << "another piece of work looks again";
    }
    // A relative path names another file wherever the work folder is: it is looked at each time.
    zarn::testing::CountingDisk disk;
    const DiskInPlace in_place(disk);
    FirstLooks looks({written});
    EXPECT_FALSE(looks.is_file("zarn-no-such-relative.h"));
    EXPECT_FALSE(looks.is_file("zarn-no-such-relative.h"));
    EXPECT_EQ(disk.looks_at("zarn-no-such-relative.h"), 2);
}

}  // namespace
}  // namespace zarn::platform::fs
