/*
 * Runs short shell scripts through run_direct_tool_step and compares what it returns with what
 * each script wrote. One test covers started programs, successful and failing; the other covers
 * refusals, where a marker file shows that no script ran. The scripts are made by write_tool, and
 * whether they lie inside the tool root passed to the call decides whether they may run.
 */
#include "engine/native_relink/avr/direct_tool_step.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

// A tool inside the managed tool root, run directly (its interpreter line picks the shell, we do not).
fs::path write_tool(const fs::path& path, std::string_view script) {
    testing::write_tree_file(path, std::string("#!/bin/sh\n") + std::string(script));
    // The execute bit is needed because the script itself is started, not a shell with the script
    // as its argument.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(DirectToolStep, RunsTheToolAndReportsItsFailureText) {
    testing::TempDir temp;
    const fs::path tools = temp / "tools";
    const std::atomic<bool> not_cancelled{false};
    // The script ends each argument with a bar, so "a b" and "$HOME" must come back as "a
    // b|$HOME|": one argument keeps its space and the other is not expanded.
    const fs::path ok = write_tool(tools / "ok", "printf '%s|' \"$@\"; pwd; echo warn >&2\n");
    const auto output =
        run_direct_tool_step({ok.string(), "a b", "$HOME"}, temp.path(), {tools}, not_cancelled, {});
    ASSERT_TRUE(output.has_value()) << output.error().detail;
    EXPECT_EQ(output->stdout_bytes, "a b|$HOME|" + fs::canonical(temp.path()).string() + "\n");
    EXPECT_EQ(output->stderr_bytes, "warn\n");

    // Standard error wins over standard output in the failure text and is trimmed, so "out" is
    // absent from the first message. The quiet tool writes nothing to standard error, so its
    // standard output is reported.
    const fs::path fails = write_tool(tools / "fails", "echo out; echo '  broken  ' >&2; exit 3\n");
    const fs::path quiet = write_tool(tools / "quiet", "echo only out; exit 1\n");
    EXPECT_EQ(run_direct_tool_step({fails.string()}, temp.path(), {tools}, not_cancelled, {}).error(),
              (NativeRelinkGateError{Code::ExecutionFailed, "direct tool exited with exit code: 3: broken"}));
    EXPECT_EQ(run_direct_tool_step({quiet.string()}, temp.path(), {tools}, not_cancelled, {}).error().detail,
              "direct tool exited with exit code: 1: only out");
}

TEST(DirectToolStep, RefusesBeforeStartingAnything) {
    testing::TempDir temp;
    const fs::path tools = temp / "tools";
    // Both scripts would create this file, so its absence after the last call covers all four
    // refusals at once.
    const fs::path marker = temp / "ran";
    const fs::path tool = write_tool(tools / "tool", "touch " + marker.string() + "\n");
    const fs::path outside = write_tool(temp / "elsewhere" / "tool", "touch " + marker.string() + "\n");
    const std::atomic<bool> cancelled{true};
    const std::atomic<bool> not_cancelled{false};
    EXPECT_EQ(run_direct_tool_step({tool.string()}, temp.path(), {tools}, cancelled, {}).error(),
              (NativeRelinkGateError{Code::Cancelled, "NativeRelinkCompileOnly was cancelled"}));
    EXPECT_EQ(run_direct_tool_step({"tool"}, temp.path(), {tools}, not_cancelled, {}).error(),
              (NativeRelinkGateError{Code::UnsupportedCommand, "tool executable is not absolute: tool"}));
    EXPECT_EQ(run_direct_tool_step({outside.string()}, temp.path(), {tools}, not_cancelled, {}).error().code,
              Code::ToolOutsideManagedRoot);
    EXPECT_EQ(run_direct_tool_step({}, temp.path(), {tools}, not_cancelled, {}).error().detail,
              "direct command has no tokens");
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
