#include "engine/native_relink/esp32/sketch_only_relink.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;

// A recorded compile command whose compiler is a ccache shim runs the real compiler it stands for.
TEST(ResolveEsp32CompileArgv, AShimBelowTheToolchainBecomesTheRealCompilerAndAnyOtherTokenStays) {
    const testing::TempDir dir;
    const fs::path root = dir.path() / "root";
    const std::string real = (dir.path() / "xtensa" / "bin").string() + "/";
    testing::write_tree_file(real + "riscv32-g++", "");
    testing::write_tree_file(real + "only-exe-g++.exe", "");
    const platform_config::PlatformPropertyMap properties = {{"compiler.path", "\"" + real + "\""}};
    const std::string shims = (root / "bin" / "ccache").string();
    struct Case {
        std::string token;
        std::string expected;  // the first argument afterwards, or the error text
        bool resolves;
    };
    const std::vector<Case> cases = {
        {shims + "/riscv32-g++", real + "riscv32-g++", true},
        {shims + "/only-exe-g++", real + "only-exe-g++.exe", true},
        {"\"" + real + "riscv32-g++\"", "\"" + real + "riscv32-g++\"", true},
        {shims + "/missing-g++",
         "ESP32 NativeRelink cannot resolve the real compiler behind shim " + shims +
             "/missing-g++: " + real + "missing-g++",
         false},
        {"\"\"", "ESP32 NativeRelink sketch entry has no argv-form compile command", false},
    };
    for (const Case& c : cases) {
        const auto resolved = resolve_esp32_compile_argv(root, properties, {c.token, "-c", "unit.cpp"});
        ASSERT_EQ(resolved.has_value(), c.resolves) << c.token;
        if (c.resolves) {
            EXPECT_EQ(*resolved, (std::vector<std::string>{c.expected, "-c", "unit.cpp"})) << c.token;
        } else {
            EXPECT_EQ(resolved.error().message, c.expected);
        }
    }
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
