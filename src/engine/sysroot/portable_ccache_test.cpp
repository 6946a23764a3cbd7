#include "engine/sysroot/portable_ccache.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::sysroot {
namespace {

TEST(PortableCcache, EnvironmentHoldsExactlyOneHardLinkSetting) {
    const auto linked = set_portable_ccache_env("/r", "ns", CcacheLinks::hard_links);
    EXPECT_EQ(linked.at("CCACHE_DIR"), "/r/cache/ccache");
    EXPECT_EQ(linked.at("CCACHE_NAMESPACE"), "ns");
    EXPECT_EQ(linked.at("CCACHE_SLOPPINESS"), "pch_defines,include_file_mtime,include_file_ctime,locale");
    EXPECT_EQ(linked.at("CCACHE_HARDLINK"), "true");
    EXPECT_FALSE(linked.contains("CCACHE_NOHARDLINK"));
    EXPECT_EQ(linked.size(), 9u);

    const auto copied = set_portable_ccache_env("/r", "ns", CcacheLinks::copies);
    EXPECT_EQ(copied.at("CCACHE_NOHARDLINK"), "true");
    EXPECT_FALSE(copied.contains("CCACHE_HARDLINK"));
}

TEST(PortableCcache, KeyTextSeparatesItsFields) {
    const std::string key = fast_cache_key_text("ab", "c", "d", "e");
    // Computed independently with python3's hashlib.
    EXPECT_EQ(key, "zarn-fast-v1-b9a8dd1c8d8da778d59dce8ce2ce7db1b46f7a5584986b423b57bd7bb34df909");
    EXPECT_NE(key, fast_cache_key_text("a", "bc", "d", "e"));
    EXPECT_NE(key, fast_cache_key_text("ab", "c", "d", "f"));
}

}  // namespace
}  // namespace zarn::engine::sysroot
