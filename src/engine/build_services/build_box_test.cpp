/*
 * Runs a real child through `start_build_child` while a fake `bwrap` script, or none, stands first
 * in line, and checks what happens when the box fails. Each row pairs one way of failing with the
 * expected failure value and the words its log line must contain. The child must still run, with
 * its output streams free of anything the script printed. The log lines are collected over the
 * rows and compared at the end.
 */
#include "engine/build_services/build_box.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/file_access.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using platform::process::BoxFailure;

std::string read_all(const platform::fs::Fd& pipe) {
    auto text = platform::fs::read_bounded(pipe, 1 << 20, "build output");
    // A read error comes back as the text itself, so the comparison in the test fails and prints
    // the reason.
    return text ? *text : text.error().message;
}

// A box that cannot be made is said, naming what failed, and the build's program still runs, unboxed:
// bubblewrap's own complaint reaches none of its streams. A stand-in for bubblewrap first on PATH fails
// as each row says (its arguments start with the hold's and the report's descriptors).
TEST(StartBuildChild, ABoxThatCannotBeMadeRunsTheProgramUnboxedAndNamesWhatFailed) {
    const testing::TempDir temp;
    const fs::path build = temp / "build";
    struct Row {
        std::string description;
        std::string stand_in;  // empty: no bubblewrap at all
        BoxFailure failure;
        std::string named;
    };
    // The last two rows both exit with 1 and differ in the report: one writes nothing, the other
    // first writes a "child-pid" entry to the descriptor given as its fourth argument. That entry
    // shows the namespaces were made, which turns `no_namespaces` into `not_set_up`.
    const std::vector<Row> rows{
        {"bubblewrap is not installed", "", BoxFailure::not_started,
         "bubblewrap (bwrap) could not be started"},
        {"the system refuses the namespaces",
         "echo 'bwrap: No permissions to create a new namespace' >&2; exit 1\n", BoxFailure::no_namespaces,
         "no namespaces of their own"},
        {"a mount fails after the namespaces were made",
         "printf '{\\n    \"child-pid\": 1\\n}\\n' > /proc/self/fd/$4\n"
         "echo \"bwrap: Can't mount proc on /newroot/proc: Operation not permitted\" >&2; exit 1\n",
         BoxFailure::not_set_up, "could not mount its folders"},
    };
    std::vector<std::string> lines;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        // `lines` grows by one per finished row, so the folders are "tools-0", "tools-1" and so
        // on, and no row finds the script of another.
        const fs::path tools = temp / ("tools-" + std::to_string(lines.size()));
        fs::create_directories(tools);
        if (!row.stand_in.empty()) {
            // The temporary stream closes at the end of this statement, so the script is complete
            // on disk before it is made executable and run.
            std::ofstream(tools / "bwrap") << "#!/bin/sh\n" << row.stand_in;
            fs::permissions(tools / "bwrap", fs::perms::owner_all);
        }
        // Replaces PATH as a whole, so a `bwrap` installed on the machine is not found. The
        // scripts therefore use only shell built-ins, and the child is named by its full path.
        const testing::ScopedEnvironment path("PATH", tools.string());
        auto command = platform::process::make_command("/bin/sh", {"-c", "echo ran; echo said >&2"});
        command.stdout_mode = platform::process::StreamMode::pipe;
        command.stderr_mode = platform::process::StreamMode::pipe;
        platform::process::HeldBoxes held;
        auto started = start_build_child(
            command,
            sketch_box_inputs(temp / "root", fqbn::BoardTarget::decode("arduino:avr:uno").value(),
                              temp / "sketch", {}, build),
            &held, build.string());
        held.wait_until_prepared();
        ASSERT_TRUE(started.has_value()) << started.error().message;
        EXPECT_EQ(started->unboxed, row.failure);
        const platform::fs::Fd out = started->child.take_stdout();
        const platform::fs::Fd err = started->child.take_stderr();
        // Reading one pipe to its end before the other cannot block the child, which writes only a
        // few bytes to each.
        EXPECT_EQ(read_all(out), "ran\n");
        EXPECT_EQ(read_all(err), "said\n");
        EXPECT_TRUE(started->child.wait().value().success());
        const std::string line(unboxed_build_line(row.failure));
        EXPECT_TRUE(line.starts_with("[WARN] Build box unavailable: ")) << line;
        EXPECT_NE(line.find(row.named), std::string::npos) << line;
        lines.push_back(line);
    }
    // `unique` compares neighbours only, so equal lines must first be brought together. An empty
    // range of leftovers means no line occurred twice.
    std::ranges::sort(lines);
    EXPECT_EQ(std::ranges::unique(lines).begin(), lines.end()) << "each failure is named apart";
}

}  // namespace
}  // namespace zarn::engine::build_services
