/*
 * Runs the start-up steps one at a time, without a window or the setup hook, and compares their
 * results and error texts. The context test supplies its own construction function to see the
 * thread from inside, and the environment test changes real variables of the test process and
 * clears what is left afterwards. The setup checks run against a temporary resource folder in
 * which tools can be left out, so the error text tells which check refused.
 */
#include "app/startup/startup.hpp"

#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/startup/bundled_resources.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::startup {
namespace {
namespace fs = std::filesystem;

TEST(Startup, ContextIsBuiltOnAnEightMebibyteStack) {
    std::size_t stack_bytes = 0;
    // The stack size has to be read inside the callback, because pthread_self() there names the
    // building thread and not the test's own. Writing to the captured local needs no lock: the
    // builder waits for that thread before it returns.
    const auto context = build_context_on_large_stack([&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_bytes);
        pthread_attr_destroy(&attributes);
        return make_app_context();
    });
    ASSERT_TRUE(context);
    EXPECT_EQ(context->product_name, "Zarn LAB");
    EXPECT_EQ(stack_bytes, 8u * 1024 * 1024);

    // An exception that left a thread's function would end the whole process, so getting an error
    // back shows it was caught there. The thrown text "broken" does not appear in the message.
    const auto failed =
        build_context_on_large_stack([]() -> AppContext { throw std::runtime_error("broken"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "creating the generated context failed");
}

// The token is read once per process, so this is the only test here that reads it.
TEST(Startup, TokenLeavesTheEnvironmentAndTurnsOnTelemetry) {
    ::setenv("ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN", std::string(64, 'a').c_str(), 1);
    ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", " --disable-gpu ", 1);
    ::unsetenv("ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_ENABLED");
    // The variables must be in place before this call. Telemetry was unset above, so the "1" found
    // below can only come from the call itself.
    const auto environment = prepare_environment();
    ASSERT_TRUE(environment) << environment.error().message;
    EXPECT_TRUE(environment->token_present);
    EXPECT_TRUE(environment->browser_arguments_ignored);
    EXPECT_EQ(std::getenv("ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN"), nullptr);
    ASSERT_NE(std::getenv("ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_ENABLED"), nullptr);
    EXPECT_STREQ(std::getenv("ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_ENABLED"), "1");
    ::unsetenv("ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_ENABLED");
    ::unsetenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
}

TEST(Startup, BrowserArgumentsCountOnlyWhenNotBlank) {
    EXPECT_FALSE(browser_arguments_requested(nullptr));
    EXPECT_FALSE(browser_arguments_requested(""));
    EXPECT_FALSE(browser_arguments_requested("   \t"));
    // The byte 0xFF occurs nowhere in valid UTF-8, so this value is refused although it is not
    // blank.
    EXPECT_FALSE(browser_arguments_requested("--x \xff"));
    EXPECT_TRUE(browser_arguments_requested("  --disable-gpu  "));
}

// A resource folder holding the named tools.
fs::path make_resources(const testing::TempDir& temp, bool with_cli, bool with_ccache) {
    // The bin folder is made even when both flags are false, so a refusal is about the missing
    // file and not its folder. The tools are short text files, which is enough for the checks to
    // pass.
    const fs::path resources = temp / "resources";
    fs::create_directories(resources / "bin");
    if (with_cli) {
        testing::write_file(resources / "bin" / k_arduino_cli_file_name, "cli");
    }
    if (with_ccache) {
        testing::write_file(resources / "bin" / k_managed_ccache_file_name, "ccache");
    }
    return resources;
}

TEST(Startup, SetupChecksStopAtTheFirstFailureWithTheUserText) {
    {
        SCOPED_TRACE("data root");
        testing::TempDir temp;
        // The resources are complete here, so the refusal can only come from the data root. Its
        // own error text follows the user text unchanged.
        const auto result =
            run_setup_checks(std::unexpected(Error{"V9.1 asset store must be an absolute path"}),
                             make_resources(temp, true, true));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
                  "Zarn 无法初始化可写的本机数据目录：V9.1 asset store must be an absolute path");
    }
    {
        SCOPED_TRACE("Arduino CLI missing: ccache is not examined");
        testing::TempDir temp;
        const fs::path resources = make_resources(temp, false, true);
        const auto result = run_setup_checks(temp / "data", resources);
        ASSERT_FALSE(result);
        // The file name is spelled out here while make_resources uses the constant, so a changed
        // constant fails this test.
        EXPECT_EQ(result.error().message, "Zarn 无法初始化内置 Arduino CLI：Bundled resource is missing: " +
                                              (resources / "bin" / "arduino-cli").string());
        EXPECT_FALSE(fs::exists(temp / "data" / "tools"));
    }
    {
        SCOPED_TRACE("ccache missing");
        testing::TempDir temp;
        // The CLI has to be present, or the checks would stop there and never reach ccache.
        const fs::path resources = make_resources(temp, true, false);
        const auto result = run_setup_checks(temp / "data", resources);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Zarn 无法初始化内置编译缓存工具：Bundled resource is missing: " +
                                              (resources / "bin" / "zarn-ccache").string());
    }
    {
        SCOPED_TRACE("all present");
        testing::TempDir temp;
        const auto result = run_setup_checks(temp / "data", make_resources(temp, true, true));
        ASSERT_TRUE(result) << result.error().message;
        // Success hands back the data root as it was passed in, without resolving or extending it.
        EXPECT_EQ(*result, temp / "data");
    }
}

}  // namespace
}  // namespace zarn::app::startup
