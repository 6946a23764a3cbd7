#include "platform/fs/first_looks.hpp"

#include <gtest/gtest.h>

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
