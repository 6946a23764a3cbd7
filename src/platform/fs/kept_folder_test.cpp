#include "platform/fs/kept_folder.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/fake_disk.hpp"
#include "platform/fs/fd.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeDisk;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

void age(const stdfs::path& entry, std::chrono::seconds by) {
    stdfs::last_write_time(entry, stdfs::file_time_type::clock::now() - by);
}

// Entries kept before the folder had a count (an older app's, or a count removed) are counted whole by
// the first count, so the budget holds from then on; a folder entry goes through the folder's own
// discard, the entry just counted never.
TEST(KeptFolder, AFolderFilledBeforeItWasCountedIsCountedWhole) {
    TempDir temp;
    const stdfs::path folder = temp / "kept";
    write_tree_file(folder / "old/a", std::string(400, 'a'));
    write_tree_file(folder / "old/b", std::string(400, 'b'));
    write_tree_file(folder / "older", std::string(400, 'c'));
    write_tree_file(folder / "new", std::string(10, 'n'));
    age(folder / "older", 30s);
    age(folder / "old", 20s);
    age(folder / "new", 40s);
    std::vector<stdfs::path> discarded;
    const KeptFolder kept{folder, 1000, [&](const stdfs::path& entry) {
                              discarded.push_back(entry);
                              stdfs::remove_all(entry);
                          }};
    count_kept(kept, folder / "new", 10);
    EXPECT_FALSE(stdfs::exists(folder / "older"));
    EXPECT_FALSE(stdfs::exists(folder / "old"));
    EXPECT_EQ(discarded, std::vector<stdfs::path>{folder / "old"});
    EXPECT_TRUE(stdfs::exists(folder / "new"));
    EXPECT_EQ(zarn::testing::read_file(kept_bytes_file(folder)), "10");

    // Counted from then on: within the budget nothing is listed.
    write_tree_file(folder / "next", std::string(500, 'x'));
    age(folder / "new", 60s);
    count_kept(kept, folder / "next", 500);
    EXPECT_TRUE(stdfs::exists(folder / "new"));
    EXPECT_EQ(zarn::testing::read_file(kept_bytes_file(folder)), "510");
}

// A folder below an entry put in another's place while it is walked: the entry's bytes are not known, so
// the entry is an error to count and the first to go, never counted as what the walk could see.
TEST(KeptFolder, AnEntryThatCannotBeCountedIsAnErrorAndGoesFirst) {
    TempDir temp;
    FakeDisk disk;
    const stdfs::path folder = temp / "kept";
    const stdfs::path racing = folder / "racing";
    write_tree_file(racing / "sub" / "object.o", std::string(400, 'o'));
    write_tree_file(folder / "fresh", std::string(10, 'f'));
    age(folder / "fresh", 60s);
    int swaps = 0;
    const auto swap_sub = [&] {
        disk.at(FakeDisk::Moment::looked, racing / "sub", [&] {
            stdfs::rename(racing / "sub", racing / ("gone" + std::to_string(++swaps)));
            stdfs::create_directory(racing / "sub");
        });
    };
    swap_sub();
    const Result<std::uint64_t> bytes = kept_entry_bytes(racing);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message,
              "cannot count the bytes of " + (racing / "sub").string() + ": " + SystemError{ESTALE}.text());
    EXPECT_EQ(*kept_entry_bytes(folder / "fresh"), 10u);
    EXPECT_EQ(*kept_entry_bytes(folder / "none"), 0u);

    // The folder is not counted yet: the listing finds the entry it cannot count.
    swap_sub();
    count_kept({folder, 1000, {}}, folder / "fresh", 0);
    EXPECT_FALSE(stdfs::exists(racing));
    EXPECT_TRUE(stdfs::exists(folder / "fresh"));
    EXPECT_EQ(zarn::testing::read_file(kept_bytes_file(folder)), "10");
}

}  // namespace
}  // namespace zarn::platform::fs
