#include "platform/process/box.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/fs/file_access.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/recorded_bubblewrap.hpp"
#include "tests/support/scoped_environment.hpp"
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
    EXPECT_TRUE(child) << "the system made no box";
    if (!child) {
        return {};
    }
    Fd out = child->take_stdout();
    BoxRun run{read_all(out)};
    auto status = child->wait();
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
    ASSERT_TRUE(first);
    Fd out = first->take_stdout();
    EXPECT_EQ(read_all(out), "void setup() {}\n");
    held.wait_until_prepared();

    // Replaced as a whole: the held box mounted the old folder, so the next start must not use it.
    stdfs::rename(folders.inputs, folders.temp / "old-inputs");
    write_text(folders.inputs / "sketch.ino", "void loop() {}\n");
    for (const std::string expected : {"void loop() {}\n", "void loop() {}\n"}) {
        SCOPED_TRACE(expected);
        auto next = held.start("build", folders.view(), command);
        ASSERT_TRUE(next);
        Fd next_out = next->take_stdout();
        EXPECT_EQ(read_all(next_out), expected);
        held.wait_until_prepared();
    }
}

// A box made before a key's first start is that start's when the start is the same command in the same
// view, and never once a folder it shows was replaced or the command differs.
TEST(Box, ABoxMadeAheadIsTheFirstStartsOnlyWhileItMatches) {
    const ProcessCommand command = shell("cat sketch.ino");
    struct Row {
        std::string description;
        std::function<void(Folders&, ProcessCommand&)> change;
        bool taken;
        std::string output;
    };
    const std::vector<Row> rows{
        {"nothing changed", [](Folders&, ProcessCommand&) {}, true, "void setup() {}\n"},
        {"its inputs' folder replaced",
         [](Folders& folders, ProcessCommand&) {
             stdfs::rename(folders.inputs, folders.temp / "old-inputs");
             write_text(folders.inputs / "sketch.ino", "void loop() {}\n");
         },
         false, "void loop() {}\n"},
        {"another argument", [](Folders&, ProcessCommand& started) { started.arguments.back() += " -"; },
         false, "void setup() {}\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        const zarn::testing::RecordedBubblewrap recorded;
        Folders folders;
        ProcessCommand started = command;
        started.working_directory = folders.inputs;
        HeldBoxes held;
        held.prepare("build", folders.view(), started);
        held.wait_until_prepared();
        ASSERT_TRUE(held.holds("build"));
        const std::vector<zarn::testing::RecordedBox> ahead = recorded.boxes();
        ASSERT_EQ(ahead.size(), 1U);
        row.change(folders, started);
        auto child = held.start("build", folders.view(), started);
        ASSERT_TRUE(child);
        Fd out = child->take_stdout();
        EXPECT_EQ(read_all(out), row.output);
        // The box made ahead runs the program as the start's child.
        EXPECT_EQ(static_cast<pid_t>(child->pid()) == ahead.front().pid, row.taken);
        held.wait_until_prepared();
    }
}

// A stand-in for bubblewrap first on PATH, which fails as `script` says (its arguments start with the
// hold's and the report's descriptors).
struct StandInBubblewrap {
    TempDir folder;
    std::optional<zarn::testing::ScopedEnvironment> path;

    explicit StandInBubblewrap(const std::string& script) {
        if (!script.empty()) {
            write_text(folder / "bwrap", "#!/bin/sh\n" + script);
            stdfs::permissions(folder / "bwrap", stdfs::perms::owner_all);
        }
        path.emplace("PATH", folder.path().string());
    }
};

// However bubblewrap fails before the program, the start says how, the program never runs, and
// bubblewrap's own line reaches no stream of the caller's; held or not.
TEST(Box, ABoxThatCannotBeMadeSaysWhatFailedAndNeverRunsItsProgram) {
    Folders folders;
    const std::string report = "printf '{\\n    \"child-pid\": 1\\n}\\n' > /proc/self/fd/$4; ";
    struct Row {
        std::string description;
        std::optional<std::string> stand_in;  // none: the system's bubblewrap
        BoxView view;
        BoxFailure failure;
    };
    BoxView unmountable = folders.view();
    // A folder of its own below the box's read-only /usr: bubblewrap cannot make the mount point.
    unmountable.mounts.push_back({BoxAccess::writable, folders.build, "/usr/zarn-no-such-folder"});
    const std::vector<Row> rows{
        {"bubblewrap is not installed", "", folders.view(), BoxFailure::not_started},
        {"the system refuses the namespaces",
         "echo 'bwrap: No permissions to create a new namespace' >&2; exit 1\n", folders.view(),
         BoxFailure::no_namespaces},
        {"a mount fails after the namespaces were made",
         report + "echo \"bwrap: Can't mount proc on /newroot/proc: Operation not permitted\" >&2; exit 1\n",
         folders.view(), BoxFailure::not_set_up},
        {"the system's bubblewrap cannot make a mount point", std::nullopt, unmountable,
         BoxFailure::not_set_up},
    };
    ProcessCommand command = shell("echo ran > " + (folders.build / "ran").string());
    command.stderr_mode = StreamMode::pipe;
    for (const bool through_held : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.description + (through_held ? ", through a held box" : ""));
            std::optional<StandInBubblewrap> stand_in;
            if (row.stand_in) {
                stand_in.emplace(*row.stand_in);
            }
            HeldBoxes held;
            for (int start = 0; start < (through_held ? 2 : 1); ++start) {
                auto child =
                    through_held ? held.start("build", row.view, command) : start_boxed(row.view, command);
                held.wait_until_prepared();
                ASSERT_FALSE(child.has_value()) << "a box that could not be made gave its program";
                EXPECT_EQ(child.error(), row.failure);
            }
            EXPECT_FALSE(stdfs::exists(folders.build / "ran"));
        }
    }
}

// A held box that died before the start took it is never the start's program: a new box runs it.
TEST(Box, AHeldBoxThatDiedWhileHeldIsNeverHandedOver) {
    Folders folders;
    HeldBoxes held;
    const ProcessCommand command = shell("cat " + (folders.inputs / "sketch.ino").string());
    ASSERT_TRUE(held.start("build", folders.view(), command));
    held.wait_until_prepared();
    // The held box's bubblewrap, kept from seeing its box end, and the box itself ended.
    std::vector<pid_t> boxes;
    for (const pid_t pid : zarn::testing::descendants_of(::getpid())) {
        const auto entry = process_entry(pid);
        if (entry && entry->parent == ::getpid() &&
            zarn::testing::command_line_of(pid).starts_with("bwrap")) {
            boxes.push_back(pid);
        }
    }
    ASSERT_EQ(boxes.size(), 1U);
    const pid_t starter = boxes.front();
    ASSERT_EQ(::kill(starter, SIGSTOP), 0);
    for (const pid_t inner : zarn::testing::descendants_of(starter)) {
        ::kill(inner, SIGKILL);
    }
    ASSERT_TRUE(zarn::testing::eventually([&] {
        return std::ranges::none_of(zarn::testing::descendants_of(starter), zarn::testing::process_alive);
    }));
    auto next = held.start("build", folders.view(), command);
    ::kill(starter, SIGCONT);
    ASSERT_TRUE(next);
    Fd out = next->take_stdout();
    EXPECT_EQ(read_all(out), "void setup() {}\n");
    EXPECT_EQ(next->wait().value().code, 0);
    held.wait_until_prepared();
}

// Past the held boxes' bound, the box of the build folder started least lately goes, whatever its name.
TEST(Box, PastTheBoundTheBoxStartedLeastLatelyGoes) {
    Folders folders;
    HeldBoxes held;
    const ProcessCommand command = shell("true");
    const auto start = [&](const std::string& key) {
        auto child = held.start(key, folders.view(), command);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->wait().value().code, 0);
        held.wait_until_prepared();
    };
    std::vector<std::string> keys;
    for (std::size_t key = 0; key < k_most_held_boxes; ++key) {
        keys.push_back("build-" + std::string(1, static_cast<char>('a' + key)));
        start(keys.back());
    }
    // The first by name is the last started now: the second goes for the new folder.
    start(keys.front());
    start("build-z");
    EXPECT_TRUE(held.holds(keys.front()));
    EXPECT_FALSE(held.holds(keys[1]));
    EXPECT_TRUE(held.holds("build-z"));
    for (std::size_t key = 2; key < keys.size(); ++key) {
        EXPECT_TRUE(held.holds(keys[key])) << keys[key];
    }
}

}  // namespace
}  // namespace zarn::platform::process
