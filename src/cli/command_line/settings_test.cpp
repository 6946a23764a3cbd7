#include "cli/command_line/settings.hpp"

#include <gtest/gtest.h>

#include "tests/support/scoped_environment.hpp"

namespace zarn::cli {
namespace {

CliSettings settings_from(const std::string& yaml) { return CliSettings(YAML::Load(yaml), std::nullopt); }

// Without a configured path the cache is the data folder's, which is each user's own; never a folder
// of the temporary directory every user shares.
TEST(BuildCacheFolder, DefaultsBelowTheDataFolder) {
    const testing::ScopedEnvironment home("HOME", "/home/ada");
    EXPECT_EQ(settings_from("build_cache:\n  ttl: 1h\n").build_cache_folder(), "/home/ada/.arduino15/build_cache");
    EXPECT_EQ(settings_from("directories:\n  data: /d/root\n").build_cache_folder(), "/d/root/build_cache");
    EXPECT_EQ(settings_from("build_cache:\n  path: ''\ndirectories:\n  data: /d/root\n").build_cache_folder(),
              "/d/root/build_cache");
    EXPECT_EQ(settings_from("build_cache:\n  path: /x/cache\n").build_cache_folder(), "/x/cache");
    const testing::ScopedEnvironment configured("ARDUINO_BUILD_CACHE_PATH", "/y/cache");
    EXPECT_EQ(settings_from("{}").build_cache_folder(), "/y/cache");
}

}  // namespace
}  // namespace zarn::cli
