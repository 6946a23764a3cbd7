/*
 * Runs shell scripts through bwrap and judges the sandbox by what they print and what is left on
 * the host. The Sandbox helper lays out a temporary installation, a stage folder and a file
 * outside both. The last test only builds commands, without running them, and checks the refusals.
 */
#include "engine/backends/linux_worker/sandbox_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/http/loopback_server.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::backends::linux_worker {
namespace {

using zarn::testing::TempDir;

const std::filesystem::path k_bwrap = "/usr/bin/bwrap";

struct Sandbox {
    TempDir temp;
    SandboxLayout layout;

    Sandbox() {
        std::filesystem::create_directories(temp / "lab/bin");
        std::filesystem::create_directories(temp / "lab/product-builds");
        std::filesystem::create_directories(temp / "stage");
        zarn::testing::write_file(temp / "lab/bin/marker", "installed\n");
        zarn::testing::write_file(temp / "secret", "host only\n");
        layout = {temp / "lab", temp / "stage", "/tmp/zarn-product-1"};
    }

    zarn::testing::FinishedRun run(const std::string& script) const {
        auto command = sandbox_command(k_bwrap, layout, {"/bin/sh", "-c", script});
        EXPECT_TRUE(command) << command.error().message;
        // The variable is given to bwrap itself, so a script that finds it empty shows that the
        // environment was cleared on the way in.
        return zarn::testing::run_to_end(command->program, command->arguments, {{"ZARN_HOST_SECRET", "s3"}});
    }
};

TEST(LinuxWorkerSandbox, SharesOnlyTheStageAndBuildFoldersAndReadsTheInstallation) {
    Sandbox sandbox;
    // Writing to /lab/bin and reading the host file are expected to fail. Each sits in an if that
    // prints a word only on success, so the script goes on and ends with the status of its last
    // echo.
    const auto run = sandbox.run(
        "cat /lab/bin/marker && pwd && echo out > /tmp/zarn-product-1/result && "
        "if echo x > /lab/bin/written; then echo lab-writable; fi; "
        "echo kept > /lab/product-builds/built; "
        "if cat " +
        (sandbox.temp / "secret").string() +
        "; then echo host-visible; fi; "
        "echo \"env:${ZARN_HOST_SECRET}\"");
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output, "installed\n/lab\nenv:\n");
    // What the script wrote under the sandbox paths is read back here under the host names of the
    // same folders.
    EXPECT_EQ(zarn::testing::read_file(sandbox.temp / "stage/result"), "out\n");
    EXPECT_FALSE(std::filesystem::exists(sandbox.temp / "lab/bin/written"));
    EXPECT_EQ(zarn::testing::read_file(sandbox.temp / "lab/product-builds/built"), "kept\n");
}

TEST(LinuxWorkerSandbox, HasNoNetworkNorHostProcesses) {
    platform::http::testing::LoopbackServer server({});
    Sandbox sandbox;
    const std::string connect = "import socket; socket.create_connection(('127.0.0.1', " +
                                std::to_string(server.port()) + "), 2); print('connected')";
    // Python's errors go to /dev/null, and a failed connection prints no-network instead. The
    // count of numeric names in /proc follows on the next line.
    const auto run = sandbox.run("/usr/bin/python3 -c \"" + connect +
                                 "\" 2>/dev/null || echo no-network; "
                                 "ls /proc | grep -c '^[0-9]'");
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    // Only the sandbox's own shell and its helpers are numbered processes.
    EXPECT_TRUE(run.standard_output.starts_with("no-network\n")) << run.standard_output;
    // "no-network" and its newline are 11 characters, so the count starts at index 11.
    EXPECT_LT(std::atoi(run.standard_output.substr(11).c_str()), 6) << run.standard_output;
    EXPECT_TRUE(server.received().empty());
}

TEST(LinuxWorkerSandbox, RefusesALayoutThatCouldExposeMore) {
    Sandbox sandbox;
    // In order: no identity after the prefix, a climb with "..", a second folder level, another
    // name in /tmp, and a relative path.
    for (const std::string stage : {"/tmp/zarn-product-", "/tmp/zarn-product-1/../x", "/tmp/zarn-product-1/a",
                                    "/tmp/other", "tmp/zarn-product-1"}) {
        SCOPED_TRACE(stage);
        SandboxLayout layout = sandbox.layout;
        layout.worker_stage = stage;
        auto command = sandbox_command(k_bwrap, layout, {"/bin/true"});
        ASSERT_FALSE(command);
        EXPECT_EQ(command.error().message, "Invalid local worker sandbox");
    }
    SandboxLayout relative = sandbox.layout;
    relative.worker_root = "lab";
    EXPECT_FALSE(sandbox_command(k_bwrap, relative, {"/bin/true"}));
    EXPECT_FALSE(sandbox_command(k_bwrap, sandbox.layout, {}));
}

}  // namespace
}  // namespace zarn::engine::backends::linux_worker
