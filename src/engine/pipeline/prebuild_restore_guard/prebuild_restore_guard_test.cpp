#include "engine/pipeline/prebuild_restore_guard/prebuild_restore_guard.hpp"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/build_services/ccache_overlay.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;
using build_services::CcacheAvailability;
using build_services::CompileProfileKind;
using build_services::PropertyOverride;
using testing::TempDir;
using testing::write_file;
using testing::write_tree_file;

TEST(PrebuildHelperFailure, NeedsTheHelperAndAStartFailurePhrase) {
    const struct {
        const char* text;
        bool helper_failure;
    } cases[] = {
        {"'\"C:\\zarn\\corvane.exe\" --zarn-prebuild-restore' is not recognized as an internal or external "
         "command",
         true},
        {"is not recognized as an internal or external command", false},
        {"fork/exec /x/corvane: no such file or directory (--zarn-prebuild-restore)", true},
        {"C:\\b\\.ZARN-PREBUILD-RESTORE-V1.JSON: ACCESS IS DENIED", true},
        {"/b/.zarn-prebuild-restore-v1.json: 系统找不到指定的文件。", true},
        {"--zarn-prebuild-restore exited with status 1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_prebuild_helper_failure(c.text), c.helper_failure) << c.text;
    }
}

std::optional<PropertyOverride> restore_hook(const fs::path& root, std::string_view fqbn) {
    for (const PropertyOverride& entry : build_services::prepare_fast_build_profile(
             root, fqbn::BoardTarget::decode(fqbn).value(), CompileProfileKind::portable_fast,
             CcacheAvailability::unavailable)) {
        if (entry.value.find("--zarn-prebuild-restore") != std::string::npos) {
            return entry;
        }
    }
    return std::nullopt;
}

// The helper executable is recorded once per process, so one test walks through its states.
TEST(PrebuildRestoreGuard, ArmsOnlyPortableFastBuildsWithAPlainHelper) {
    TempDir temp;
    const fs::path build = temp / "build";
    const fs::path root = temp / "root";
    const fs::path platform = root / "packages" / "zfix" / "hardware" / "zarch" / "1.0.0";
    write_tree_file(platform / "platform.txt", "recipe.hooks.prebuild.1.pattern=a\n");
    write_tree_file(platform / "boards.txt", "zb.name=Z\n");
    fs::create_directories(build);
    const fs::path helper = temp / "bin dir" / "corvane";
    write_tree_file(helper, "#!/bin/sh\n");
    const auto prepare = [&](CompileProfileKind kind) {
        return prepare_prebuild_restore_guard(kind, build, fqbn::BoardTarget::decode("zfix:zarch:zb").value(),
                                              "sig");
    };

    EXPECT_EQ(prepare(CompileProfileKind::portable_fast).value(), std::nullopt);
    EXPECT_FALSE(restore_hook(root, "zfix:zarch:zb"));

    ASSERT_TRUE(prebuild_restore::record_prebuild_helper_executable(helper));
    EXPECT_FALSE(prebuild_restore::record_prebuild_helper_executable(temp / "other"));
    for (const auto kind :
         {CompileProfileKind::quick_fast, CompileProfileKind::shared_fast, CompileProfileKind::release}) {
        EXPECT_EQ(prepare(kind).value(), std::nullopt);
        EXPECT_FALSE(fs::exists(prebuild_restore_manifest_name(build)));
    }
    EXPECT_EQ(prepare(CompileProfileKind::portable_fast).value(), std::optional<std::size_t>(0));
    EXPECT_TRUE(fs::exists(build / ".zarn-prebuild-restore-v1.json"));
    EXPECT_EQ(
        restore_hook(root, "zfix:zarch:zb"),
        (PropertyOverride{
            "recipe.hooks.prebuild.9000.pattern",
            fmt::format(R"("{}" --zarn-prebuild-restore "{{build.path}}/.zarn-prebuild-restore-v1.json")",
                        helper.string())}));
    // Behind the platform's own hooks, however high they are numbered.
    write_file(platform / "platform.txt", "recipe.hooks.prebuild.9000.pattern=a\n");
    write_tree_file(platform / "platform.local.txt", "recipe.hooks.prebuild.12000.pattern=b\n");
    EXPECT_EQ(restore_hook(root, "zfix:zarch:zb")->key, "recipe.hooks.prebuild.12001.pattern");
    write_file(platform / "boards.txt", "zb.recipe.hooks.prebuild.999999.pattern=c\n");
    EXPECT_FALSE(restore_hook(root, "zfix:zarch:zb"));
    fs::remove(platform / "boards.txt");

    // A failed write leaves no manifest behind.
    const auto failed = prepare_prebuild_restore_guard(
        CompileProfileKind::portable_fast, build, fqbn::BoardTarget::decode("zfix:zarch:zb").value(), " ");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "invalid build signature");
    EXPECT_FALSE(fs::exists(prebuild_restore_manifest_name(build)));

    // A helper that became a link or a folder disables the guard silently.
    fs::rename(helper, temp / "real");
    fs::create_symlink(temp / "real", helper);
    EXPECT_EQ(prepare(CompileProfileKind::portable_fast).value(), std::nullopt);
    EXPECT_FALSE(restore_hook(root, "zfix:zarch:zb"));
    fs::remove(helper);
    fs::create_directory(helper);
    EXPECT_EQ(prepare(CompileProfileKind::portable_fast).value(), std::nullopt);
    fs::remove(helper);
    fs::rename(temp / "real", helper);
    ASSERT_TRUE(prepare(CompileProfileKind::portable_fast).value().has_value());

    prebuild_restore::disable_prebuild_guard_for_session();
    fs::remove(prebuild_restore_manifest_name(build));
    EXPECT_EQ(prepare(CompileProfileKind::portable_fast).value(), std::nullopt);
    EXPECT_FALSE(fs::exists(prebuild_restore_manifest_name(build)));
    EXPECT_FALSE(restore_hook(root, "zfix:zarch:zb"));
}

}  // namespace
}  // namespace zarn::engine::pipeline
