#include "platform/fs/kept_folder.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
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

}  // namespace
}  // namespace zarn::platform::fs
