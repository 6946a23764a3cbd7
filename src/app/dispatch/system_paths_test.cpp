/*
 * Runs get_system_paths against a temporary folder and compares the JSON rows it returns.
 * paths_below supplies the path callbacks, and the second test then replaces single callbacks to
 * reach the recorded program and the failing root.
 */
#include "app/dispatch/system_paths.hpp"

#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::dispatch {
namespace {

using zarn::testing::TempDir;

// The lambdas copy `base`, so the returned object stays valid after the argument is gone.
// recorded_cli_path is left unset, which selects the fallback program below the toolchain root.
ApplicationPaths paths_below(const std::filesystem::path& base) {
    ApplicationPaths paths;
    paths.desktop_data_root = [base]() -> Result<std::filesystem::path> { return base / "desktop"; };
    paths.toolchain_root = [base]() -> Result<std::filesystem::path> { return base / "sysroot"; };
    paths.temp_root = [base]() -> Result<std::filesystem::path> { return base / "tmp"; };
    paths.product_root = [base]() -> Result<std::filesystem::path> { return base / "product"; };
    return paths;
}

TEST(SystemPathsTest, TwentyEntriesInOrderWithTheirExistence) {
    TempDir temp;
    // Creating these two folders also creates their parents, so the rows for sysroot, sysroot/bin
    // and tmp/ZARN_Builds are expected to be true, while the other rows compared below stay false.
    std::filesystem::create_directories(temp / "sysroot/bin");
    std::filesystem::create_directories(temp / "tmp/ZARN_Builds");
    auto listed = get_system_paths(paths_below(temp.path()));
    ASSERT_TRUE(listed) << listed.error().message;
    const json::Array& rows = listed->as_array();
    ASSERT_EQ(rows.size(), 20u);
    // Row numbers start at 1, as a reader would count the table, hence the subtraction.
    auto row = [&](std::size_t number) { return json::write(rows[number - 1]); };
    const std::string base = temp.path().string();
    EXPECT_EQ(row(1), "[\"应用配置目录\",\"" + base + "/desktop\",false]");
    EXPECT_EQ(row(3), "[\"应用数据根目录 (Sysroot)\",\"" + base + "/sysroot\",true]");
    EXPECT_EQ(row(4), "[\"Arduino CLI 可执行文件\",\"" + base + "/sysroot/bin/arduino-cli\",false]");
    EXPECT_EQ(row(7), "[\"二进制工具目录 (bin)\",\"" + base + "/sysroot/bin\",true]");
    EXPECT_EQ(row(13), "[\"CCache 编译缓存\",\"" + base + "/sysroot/cache/ccache\",false]");
    EXPECT_EQ(row(17), "[\"编译输出目录 (临时)\",\"" + base + "/tmp/ZARN_Builds\",true]");
    EXPECT_EQ(row(18), "[\"编译元数据 (临时)\",\"" + base + "/tmp/ZARN_Builds/metadata\",false]");
    EXPECT_EQ(row(20), "[\"用户库目录\",\"" + base + "/sysroot/libraries\",false]");
}

TEST(SystemPathsTest, RecordedCliAndInvalidUtf8AndRootFailures) {
    TempDir temp;
    // The byte 0xFF never occurs in valid UTF-8, yet a Linux file name may contain it, so this
    // folder can exist and still has no exact JSON spelling.
    std::filesystem::path odd = temp / "odd\xff";
    std::filesystem::create_directories(odd / "sysroot");
    ApplicationPaths paths = paths_below(odd);
    paths.recorded_cli_path = [] { return std::optional<std::filesystem::path>("/opt/cli/arduino-cli"); };
    auto listed = get_system_paths(paths);
    ASSERT_TRUE(listed);
    // Index 3 is the fourth row, the CLI program; the recorded path replaces the one below the
    // toolchain root.
    EXPECT_EQ(listed->as_array()[3].as_array()[1].as_string(), "/opt/cli/arduino-cli");
    const json::Array& sysroot = listed->as_array()[2].as_array();
    // The bytes EF BF BD are U+FFFD, the replacement character. Only the text changes: the next
    // check expects true because existence is tested with the raw path.
    EXPECT_EQ(sysroot[1].as_string(), (temp / "odd\xEF\xBF\xBD/sysroot").string());
    EXPECT_EQ(sysroot[2], json::Value{true});

    // The other two roots still succeed, so the error that comes back can only be this one.
    paths.desktop_data_root = []() -> Result<std::filesystem::path> { return fail("桌面数据目录无效"); };
    EXPECT_EQ(get_system_paths(paths).error().message, "桌面数据目录无效");
}

}  // namespace
}  // namespace zarn::app::dispatch
