#include "engine/fast_relink/prebuild_hooks.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using build_services::FastHookEffect;
using platform_config::PlatformPropertyMap;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

TEST(PrebuildHooks, NumericOrderThenKeyWithTheHostVariantWinning) {
    const PlatformPropertyMap properties{{"recipe.hooks.prebuild.10.pattern", "ten"},
                                         {"recipe.hooks.prebuild.2.pattern", "two"},
                                         {"recipe.hooks.prebuild.1.pattern", "one"},
                                         {"recipe.hooks.prebuild.01.pattern", "zero-one"},
                                         {"recipe.hooks.prebuild.+3.pattern.linux", "three"},
                                         {"recipe.hooks.prebuild.2.pattern.linux", "two on linux"},
                                         {"recipe.hooks.prebuild.4.pattern.windows", "not here"},
                                         {"recipe.hooks.prebuild.5.pattern", "  "},
                                         {"recipe.hooks.sketch.prebuild.1.pattern", "other hook"}};
    const auto hooks = collect_prebuild_hook_commands(properties);
    ASSERT_TRUE(hooks) << hooks.error().message;
    EXPECT_EQ(*hooks, (std::vector<PrebuildHookCommand>{{"recipe.hooks.prebuild.01.pattern", "zero-one"},
                                                        {"recipe.hooks.prebuild.1.pattern", "one"},
                                                        {"recipe.hooks.prebuild.2.pattern", "two on linux"},
                                                        {"recipe.hooks.prebuild.+3.pattern", "three"},
                                                        {"recipe.hooks.prebuild.10.pattern", "ten"}}));
    EXPECT_EQ(collect_prebuild_hook_commands({}), std::vector<PrebuildHookCommand>{});
}

TEST(PrebuildHooks, MalformedKeysAndLeftPlaceholdersFail) {
    for (const auto& [key, value, message] :
         std::initializer_list<std::tuple<const char*, const char*, const char*>>{
             {"recipe.hooks.prebuild.pattern", "x", "prebuild hook key is malformed"},
             {"recipe.hooks.prebuild..pattern", "x",
              "prebuild hook index is invalid: recipe.hooks.prebuild..pattern"},
             {"recipe.hooks.prebuild.4294967296.pattern", "x",
              "prebuild hook index is invalid: recipe.hooks.prebuild.4294967296.pattern"},
             {"recipe.hooks.prebuild.-1.pattern", "x",
              "prebuild hook index is invalid: recipe.hooks.prebuild.-1.pattern"},
             {"recipe.hooks.prebuild.4294967295.pattern", "cp {build.path}/a b",
              "prebuild hook contains unresolved placeholders: recipe.hooks.prebuild.4294967295.pattern"}}) {
        SCOPED_TRACE(key);
        const auto hooks = collect_prebuild_hook_commands({{key, value}});
        ASSERT_FALSE(hooks);
        EXPECT_EQ(hooks.error().message, message);
    }
}

TEST(PrebuildHooks, OwnHooksMakeWhatTheirCommandsWouldWithoutAShell) {
    TempDir temp;
    ASSERT_TRUE(apply_fast_hook_action({FastHookEffect::make_folder, temp / "build/core"}, temp.path()));
    EXPECT_TRUE(fs::is_directory(temp / "build/core"));
    ASSERT_TRUE(apply_fast_hook_action({FastHookEffect::make_folder, temp / "build/core"}, temp.path()));

    ASSERT_TRUE(apply_fast_hook_action({FastHookEffect::create_empty_file, "build/opt.h"}, temp.path()));
    EXPECT_EQ(read_file(temp / "build/opt.h"), "");
    write_tree_file(temp / "build/opt.h", "-DKEPT\n");
    ASSERT_TRUE(
        apply_fast_hook_action({FastHookEffect::create_empty_file, temp / "build/opt.h"}, temp.path()));
    EXPECT_EQ(read_file(temp / "build/opt.h"), "-DKEPT\n");

    const auto folder_in_place =
        apply_fast_hook_action({FastHookEffect::create_empty_file, temp / "build/core"}, temp.path());
    ASSERT_FALSE(folder_in_place);
    EXPECT_TRUE(folder_in_place.error().message.starts_with("cannot create file "));
    const auto file_in_place =
        apply_fast_hook_action({FastHookEffect::make_folder, temp / "build/opt.h"}, temp.path());
    ASSERT_FALSE(file_in_place);
    EXPECT_TRUE(file_in_place.error().message.starts_with("cannot create folder "));
}

}  // namespace
}  // namespace zarn::engine::fast_relink
