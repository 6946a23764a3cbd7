#include "engine/sysroot/version_folders.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::sysroot {
namespace {

TEST(NewestVersionFolder, PicksTheNewestByVersionOrder) {
    const struct {
        std::vector<std::string> folders;
        std::string newest;
    } cases[] = {
        {{"1.8.6", "1.8.10"}, "1.8.10"},
        {{"1.8", "1.8.0"}, "1.8.0"},
        {{"3.3.5", "3.3.6-cn"}, "3.3.6-cn"},
        {{"7.3.0-atmel3.6.1-arduino7", "7.3.5"}, "7.3.5"},
        {{"5.4.0-atmel3.6.2-debian3", "5.4.0"}, "5.4.0"},
        {{"latest"}, "latest"},
    };
    for (const auto& c : cases) {
        testing::TempDir root;
        for (const auto& name : c.folders) {
            std::filesystem::create_directory(root / name);
        }
        testing::write_file(root / "9.9.9", "a file is no version folder");
        const auto newest = newest_version_folder(root.path());
        ASSERT_TRUE(newest) << newest.error().message;
        EXPECT_EQ(newest->filename(), c.newest);
    }

    testing::TempDir only_file;
    testing::write_file(only_file / "1.0.0", "");
    EXPECT_EQ(newest_version_folder(only_file.path()).error().message, "No version directories found");
    const auto missing = newest_version_folder(only_file / "nope");
    EXPECT_EQ(missing.error().message, "Cannot read " + (only_file / "nope").string());
    EXPECT_EQ(missing.error().causes.size(), 1u);
}

}  // namespace
}  // namespace zarn::engine::sysroot
