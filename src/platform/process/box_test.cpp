#include "platform/process/box.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs/file_access.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::process {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::TempDir;

std::string read_all(const Fd& pipe) {
    auto text = fs::read_bounded(pipe, 1 << 20, "box output");
    return text ? *text : text.error().message;
}

ProcessCommand shell(std::string script) {
    ProcessCommand command = make_command("/bin/sh", {"-c", std::move(script)});
    command.stdout_mode = StreamMode::pipe;
    return command;
}

// What the script printed in a box started and released at once, and its exit code.
struct BoxRun {
    std::string output;
    int code = -1;
};

BoxRun run_boxed(const BoxView& view, const ProcessCommand& command) {
    auto child = start_boxed(view, command);
    EXPECT_TRUE(child && *child) << (child ? "the system made no box" : child.error().message);
    if (!child || !*child) {
        return {};
    }
    Fd out = (*child)->take_stdout();
    BoxRun run{read_all(out)};
    auto status = (*child)->wait();
    run.code = status ? status->code : -1;
    return run;
}

void write_text(const stdfs::path& path, std::string_view text) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A home beside the box's folders, holding a key: nothing of it may be read or written in the box.
struct Folders {
    TempDir temp;
    stdfs::path home = temp / "home";
    stdfs::path inputs = temp / "inputs";
    stdfs::path build = temp / "build";

    Folders() {
        write_text(home / ".ssh/id_rsa", "PRIVATE KEY\n");
        write_text(inputs / "sketch.ino", "void setup() {}\n");
        stdfs::create_directories(build);
    }

    BoxView view() const {
        return {{{BoxAccess::read_only, inputs, {}}, {BoxAccess::writable, build, {}}}, BoxEnvironment::kept};
    }
};

TEST(Box, ShowsItsInputsReadOnlyAndWritesOnlyItsWritableFolders) {
    Folders folders;
    struct Case {
        std::string script;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"cat " + (folders.inputs / "sketch.ino").string(), "void setup() {}\n"},
        {"cat " + (folders.home / ".ssh/id_rsa").string() + " 2>/dev/null || echo unseen", "unseen\n"},
        {"ls " + folders.home.string() + " 2>/dev/null || echo unseen", "unseen\n"},
        {"{ echo x > " + (folders.inputs / "new").string() + "; } 2>/dev/null || echo refused", "refused\n"},
        {"{ echo x > " + (folders.home / "new").string() + "; } 2>/dev/null || echo refused", "refused\n"},
        {"echo built > " + (folders.build / "out").string() + " && cat " + (folders.build / "out").string(),
         "built\n"},
        {"{ echo x > /usr/new; } 2>/dev/null || echo refused", "refused\n"},
        {"test -e /etc/ld.so.cache && ! test -e /etc/hostname && echo settings-only", "settings-only\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.script);
        const BoxRun run = run_boxed(folders.view(), shell(row.script));
        EXPECT_EQ(run.output, row.output);
    }
    EXPECT_FALSE(stdfs::exists(folders.inputs / "new"));
    EXPECT_FALSE(stdfs::exists(folders.home / "new"));
    EXPECT_TRUE(stdfs::exists(folders.build / "out"));
}

TEST(Box, TakesNoVariableNamedAsACredential) {
    Folders folders;
    ProcessCommand command = shell("env | sort");
    command.environment = {{"ZARN_OPENAI_API_KEY", "sk-123"},
                           {"Service_Token", "t-9"},
                           {"DB_PASSWORD", "pw"},
                           {"CCACHE_DIR", "/cache"}};
    const BoxRun run = run_boxed(folders.view(), command);
    for (const std::string_view secret : {"sk-123", "t-9", "=pw"}) {
        EXPECT_EQ(run.output.find(secret), std::string::npos) << secret << "\n" << run.output;
    }
    EXPECT_NE(run.output.find("CCACHE_DIR=/cache\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("TMPDIR=/tmp\n"), std::string::npos) << run.output;
}

TEST(Box, AProgramsExitCodeAndWorkingFolderAreItsOwn) {
    Folders folders;
    ProcessCommand command = shell("pwd; exit 7");
    command.working_directory = folders.inputs;
    const BoxRun run = run_boxed(folders.view(), command);
    EXPECT_EQ(run.output, folders.inputs.string() + "\n");
    EXPECT_EQ(run.code, 7);
}

TEST(Box, AHeldBoxRunsTheNextSameCommandAndNeverShowsAFolderReplacedSince) {
    Folders folders;
    HeldBoxes held;
    const ProcessCommand command = shell("cat " + (folders.inputs / "sketch.ino").string());
    auto first = held.start("build", folders.view(), command);
    ASSERT_TRUE(first && *first);
    Fd out = (*first)->take_stdout();
    EXPECT_EQ(read_all(out), "void setup() {}\n");
    held.wait_until_prepared();

    // Replaced as a whole: the held box mounted the old folder, so the next start must not use it.
    stdfs::rename(folders.inputs, folders.temp / "old-inputs");
    write_text(folders.inputs / "sketch.ino", "void loop() {}\n");
    for (const std::string expected : {"void loop() {}\n", "void loop() {}\n"}) {
        SCOPED_TRACE(expected);
        auto next = held.start("build", folders.view(), command);
        ASSERT_TRUE(next && *next);
        Fd next_out = (*next)->take_stdout();
        EXPECT_EQ(read_all(next_out), expected);
        held.wait_until_prepared();
    }
}

}  // namespace
}  // namespace zarn::platform::process
