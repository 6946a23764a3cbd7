#include "platform/fs/file_memo.hpp"

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::rewrite_keeping_times;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// A read start far after every file the test writes: those files count as settled.
std::timespec settled_start() {
    std::timespec start = file_clock_now();
    start.tv_sec += 3600;
    return start;
}

MemoInput input_of(const stdfs::path& file, FinalLink final_link = FinalLink::refuse) {
    return {file.native(), final_link, file_version(file, final_link)};
}

TEST(FileMemo, AValueStandsOnlyWhileEveryFileItWasMadeFromHolds) {
    const std::vector<std::pair<std::string, std::function<void(const stdfs::path&)>>> changes = {
        {"content rewritten and its times put back",
         [](const stdfs::path& file) { rewrite_keeping_times(file, "int y;\n"); }},
        {"removed", [](const stdfs::path& file) { stdfs::remove(file); }},
        {"replaced by a link to a copy",
         [](const stdfs::path& file) {
             stdfs::copy_file(file, file.string() + ".copy");
             stdfs::remove(file);
             stdfs::create_symlink(file.string() + ".copy", file);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        TempDir dir;
        FileMemo memo;
        const stdfs::path file = dir.path() / "lib.h";
        write_file(file, "int x;\n");
        ASSERT_TRUE(memo.keep<std::string>("digest:lib.h", {input_of(file)}, settled_start(), "kept"));
        ASSERT_NE(memo.find<std::string>("digest:lib.h"), nullptr);
        EXPECT_EQ(*memo.find<std::string>("digest:lib.h"), "kept");
        change(file);
        EXPECT_EQ(memo.find<std::string>("digest:lib.h"), nullptr);
    }
}

TEST(FileMemo, NothingIsKeptThatHadNotSettledOrMovedWhileItWasMade) {
    TempDir dir;
    FileMemo memo;
    const stdfs::path file = dir.path() / "lib.h";
    write_file(file, "int x;\n");
    EXPECT_FALSE(memo.keep<int>("fresh", {input_of(file)}, file_clock_now(), 1));
    EXPECT_EQ(memo.find<int>("fresh"), nullptr);

    const MemoInput before = input_of(file);
    write_file(file, "int y;\n");  // an edit while the value was being made
    EXPECT_FALSE(memo.keep<int>("moved", {before}, settled_start(), 1));
    EXPECT_EQ(memo.find<int>("moved"), nullptr);

    // A caller that looked again after making the value gives its look: the memo takes that one, so an
    // edit the look saw keeps nothing, and one it did not see (it came later) is found by the next find.
    EXPECT_FALSE(memo.keep<int>("seen moving", {before}, {input_of(file).version}, settled_start(), 1));
    EXPECT_EQ(memo.find<int>("seen moving"), nullptr);
    const MemoInput now = input_of(file);
    ASSERT_TRUE(memo.keep<int>("looked again", {now}, {now.version}, settled_start(), 2));
    write_file(file, "int z;\n");
    EXPECT_EQ(memo.find<int>("looked again"), nullptr);
}

TEST(FileMemo, ALookUpWithTheCallersVersionsTheTypeABoundAndTheReset) {
    TempDir dir;
    FileMemo memo;
    const stdfs::path file = dir.path() / "lib.h";
    write_file(file, "int x;\n");
    const MemoInput input = input_of(file);
    ASSERT_TRUE(memo.keep<int>("key", {input}, settled_start(), 7));
    EXPECT_EQ(*memo.find<int>("key", {input.version}), 7);
    EXPECT_EQ(memo.find<int>("key", {std::nullopt}), nullptr);
    EXPECT_EQ(memo.find<std::string>("key"), nullptr);  // kept as another type

    EXPECT_FALSE(memo.keep<int>("huge", {input}, settled_start(), 1, 17 * 1024 * 1024));
    EXPECT_TRUE(memo.keep<int>("none", {}, settled_start(), 2));  // made from no file
    EXPECT_EQ(*memo.find<int>("none"), 2);

    memo.reset();
    EXPECT_EQ(memo.find<int>("key"), nullptr);
    EXPECT_EQ(memo.find<int>("none"), nullptr);
}

}  // namespace
}  // namespace zarn::platform::fs
