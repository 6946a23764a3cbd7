/*
 * Starts real programs, mostly small `sh` scripts, and checks what they print, how they end and
 * which processes remain. A typical test fills a command, spawns it, takes the parent's end of a
 * pipe, reads that to its end and only then waits for the status. Children still running when a
 * test returns are killed by their owner's destructor, so a `sleep 60` never has to run out.
 * Several tests change this process's own environment, which children inherit and the limit
 * functions read, so they set it just before use and clear it afterwards. The last tests check
 * tree listing and killing, on made-up tables and on live processes.
 */
#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process/process_tree.hpp"
#include "platform/process/tool_limits.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::process {
namespace {

using Clock = std::chrono::steady_clock;

// Collects a pipe's bytes until the stream ends. The end comes only when the last write end is
// closed, so a background process that inherited the pipe keeps this call waiting even after the
// child itself has exited.
std::string read_all(const Fd& fd) {
    std::string text;
    char buffer[4096];
    while (true) {
        const auto count = read_pipe(fd, buffer, nullptr);
        // A read error ends the text just as the end of the stream does; a test then sees it as
        // output that is too short.
        if (!count || **count == 0) {
            return text;
        }
        text.append(buffer, **count);
    }
}

// The script travels as the single argument after `-c`, so its quotes and spaces reach `sh`
// untouched. Only the output is piped: input stays discarded and errors still go to the test's own
// stderr.
ProcessCommand shell(std::string script) {
    ProcessCommand piped = make_command("sh", {"-c", std::move(script)});
    piped.stdout_mode = StreamMode::pipe;
    return piped;
}

// `printf` repeats its format while arguments remain, so four arguments give four fields, each
// closed by a bar. A shell in between would have expanded `$HOME` and `*` and dropped the single
// quotes.
TEST(ChildProcess, PassesArgumentsVerbatimWithoutAShell) {
    ProcessCommand printf = make_command("printf", {"%s|", "a b", "$HOME", "*", "'q'"});
    printf.stdout_mode = StreamMode::pipe;
    auto child = ChildProcess::spawn(printf);
    ASSERT_TRUE(child.has_value()) << child.error().message;
    const Fd out = child->take_stdout();
    // Reading to the end comes before the wait: a child with more output than the pipe holds
    // blocks in its write and would not end while nobody reads.
    EXPECT_EQ(read_all(out), "a b|$HOME|*|'q'|");
    EXPECT_EQ(child->wait().value(), (ExitStatus{0, 0}));
}

// The variable to remove is first set here, because an edit that did nothing would otherwise go
// unnoticed. The script's `:-gone` prints "gone" when the variable is unset.
TEST(ChildProcess, AppliesEnvironmentEditsAndWorkingDirectory) {
    testing::TempDir folder;
    ::setenv("ZARN_PROCESS_TEST_REMOVED", "present", 1);
    ProcessCommand script = shell(
        "printf '%s,%s,' \"$ZARN_PROCESS_TEST_SET\" "
        "\"${ZARN_PROCESS_TEST_REMOVED:-gone}\"; pwd");
    script.environment = {{"ZARN_PROCESS_TEST_SET", "v=1"}, {"ZARN_PROCESS_TEST_REMOVED", std::nullopt}};
    script.working_directory = folder.path();
    auto child = ChildProcess::spawn(script);
    ASSERT_TRUE(child.has_value());
    const Fd out = child->take_stdout();
    // The temporary folder's path may lead through a symbolic link while `pwd` reports the
    // resolved folder, so the expected path is resolved as well.
    EXPECT_EQ(read_all(out), "v=1,gone," + std::filesystem::canonical(folder.path()).string() + "\n");
    ::unsetenv("ZARN_PROCESS_TEST_REMOVED");
}

TEST(ChildProcess, RunsInItsOwnProcessGroup) {
    // Field 5 of `/proc/<pid>/stat` is the process group, and `$$` is the shell's own pid. The two
    // being equal means that the child leads its group.
    auto child = ChildProcess::spawn(shell("cut -d' ' -f5 /proc/$$/stat"));
    ASSERT_TRUE(child.has_value());
    const Fd out = child->take_stdout();
    EXPECT_EQ(std::stoul(read_all(out)), child->pid());
    // A group shared with the test would make a kill aimed at the child's group hit the test
    // program too.
    EXPECT_NE(static_cast<pid_t>(child->pid()), ::getpgrp());
}

// A library may open descriptors without close-on-exec (Boost.Asio's sockets do): none of them may
// reach a child, whichever way its streams are wired.
TEST(ChildProcess, NoOtherDescriptorOfOursReachesTheChild) {
    // Plain `pipe` leaves close-on-exec off, so both ends would survive into a started program
    // unless the spawn itself keeps them out.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const Fd read_end(ends[0]);
    const Fd write_end(ends[1]);
    // For descriptors 5 and 6 the script looks for `/proc/$$/fd/5` and `/proc/$$/fd/6` and prints
    // "open 5 " or "open 6 " for one it finds. Bare "done" therefore means neither arrived.
    const std::string script = "for fd in " + std::to_string(ends[0]) + " " + std::to_string(ends[1]) +
                               "; do [ -e /proc/$$/fd/$fd ] && printf 'open %s ' $fd; done; printf done";
    // One way to wire the child's streams. A null `stdout_file` leaves the output on the pipe that
    // `shell` asks for.
    struct Row {
        const char* what;
        StreamMode stdin_mode;
        const Fd* stdout_file;
    };
    const testing::TempDir folder;
    const Fd output_file(::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(output_file.valid());
    for (const Row& row : {Row{"piped output", StreamMode::discard, nullptr},
                           Row{"inherited input", StreamMode::inherit, nullptr},
                           Row{"output to a file", StreamMode::discard, &output_file}}) {
        SCOPED_TRACE(row.what);
        ProcessCommand command = shell(script);
        command.stdin_mode = row.stdin_mode;
        // A file given here wins over the pipe mode `shell` has set, so that row has no pipe to
        // read and its output is checked in the file after the loop.
        command.stdout_file = row.stdout_file;
        auto child = ChildProcess::spawn(command);
        ASSERT_TRUE(child.has_value()) << child.error().message;
        if (row.stdout_file == nullptr) {
            const Fd out = child->take_stdout();
            EXPECT_EQ(read_all(out), "done");
        }
        EXPECT_TRUE(child->wait().value().success());
    }
    EXPECT_EQ(testing::read_file(folder / "out"), "done");
}

// The answer pipe reaches the program at the number its variable names, and only there: what the
// program writes to it is read from `take_answer`, never from its streams.
TEST(ChildProcess, AnAnswerPipeReachesTheProgramAtTheNumberItsVariableNames) {
    ProcessCommand command = shell("printf out; printf answer > /proc/self/fd/$ZARN_PROCESS_TEST_ANSWER");
    command.answer_variable = "ZARN_PROCESS_TEST_ANSWER";
    auto child = ChildProcess::spawn(command);
    ASSERT_TRUE(child.has_value()) << child.error().message;
    const Fd out = child->take_stdout();
    const Fd answer = child->take_answer();
    // The streams can be drained one after the other because the few bytes of the answer fit in
    // its pipe; the program never blocks on it while its output is being read.
    EXPECT_EQ(read_all(out), "out");
    EXPECT_EQ(read_all(answer), "answer");
    EXPECT_TRUE(child->wait().value().success());
    EXPECT_FALSE(child->take_answer().valid()) << "taken once";
}

// The program takes the pipe its variable names as close-on-exec, and the variable goes: nothing it
// starts inherits the pipe or learns its number. A number that names no pipe of its own is no answer.
TEST(TakeAnswerPipe, TakesOnlyAWritablePipeBesideTheStandardStreamsAndHidesItFromChildren) {
    constexpr const char* k_variable = "ZARN_PROCESS_TEST_ANSWER";
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    const testing::TempDir folder;
    const Fd file(::open((folder / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    struct Row {
        std::string what;
        std::string value;
    };
    // Each row breaks a different condition: descriptor 1 is a standard stream, the file is
    // writable but no pipe, the read end is a pipe that cannot be written, "7x" must not pass as
    // 7, and the last number is not open.
    for (const Row& row : {Row{"standard output", "1"}, Row{"a file", std::to_string(file.get())},
                           Row{"the pipe's read end", std::to_string(read_end.get())},
                           Row{"a number with more after it", std::to_string(write_end.get()) + "x"},
                           Row{"a closed descriptor", "999"}}) {
        SCOPED_TRACE(row.what);
        ::setenv(k_variable, row.value.c_str(), 1);
        EXPECT_FALSE(take_answer_pipe(k_variable).has_value());
        // The variable goes even when its value is refused, so a bad value is not passed on to
        // children either.
        EXPECT_EQ(std::getenv(k_variable), nullptr);
    }
    ::setenv(k_variable, std::to_string(write_end.get()).c_str(), 1);
    auto taken = take_answer_pipe(k_variable);
    ASSERT_TRUE(taken.has_value());
    // The returned `Fd` owns the same descriptor number as `write_end`. Giving up the older
    // ownership keeps the two destructors from closing that number twice.
    const int number = write_end.release();
    EXPECT_EQ(taken->get(), number);
    EXPECT_EQ(std::getenv(k_variable), nullptr);
    // The pipe was made without close-on-exec, so finding the flag set shows that the call itself
    // added it.
    EXPECT_NE(::fcntl(taken->get(), F_GETFD) & FD_CLOEXEC, 0);
}

// A program that cannot be executed is reported by `spawn` itself, with the system's text for the
// error, and not as a child that exits with some code.
TEST(ChildProcess, StartFailureNamesTheSystemError) {
    auto child = ChildProcess::spawn(make_command("/nonexistent/zarn-program", {}));
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().stage, SpawnStage::start);
    EXPECT_EQ(child.error().message, "No such file or directory");
}

// The child would see each text cut at its NUL: removing "a\0x" would remove "a". Spawned, each
// command would remove its marker file.
TEST(ChildProcess, ANulInAnyTextOfTheCommandStartsNothing) {
    testing::TempDir folder;
    // The explicit length keeps both characters; built from the literal alone, the string would
    // stop at the NUL and be empty.
    const std::string nul("\0x", 2);
    const auto marker = [&](std::string_view name) { return (folder / name).string(); };
    // In `sh -c`, the argument after the script becomes `$0` and the next one `$1`, so the second
    // "sh" is only a name and the marker path is what `rm` gets.
    const auto remover = [&](std::string_view name) {
        ProcessCommand command = make_command("sh", {"-c", "rm -f \"$1\"", "sh", marker(name)});
        command.working_directory = folder.path();
        return command;
    };
    std::vector<std::pair<std::string, ProcessCommand>> rows;
    rows.emplace_back("argument", remover("a"));
    // The last argument is the marker path. Cut at the NUL it would again be exactly that path, so
    // a command started by mistake would delete the file.
    rows.back().second.arguments.back() += nul;
    rows.emplace_back("program", remover("b"));
    rows.back().second.program += nul;
    rows.emplace_back("argument zero", remover("c"));
    rows.back().second.argument_zero = "sh" + nul;
    rows.emplace_back("variable name", remover("d"));
    rows.back().second.environment = {{"ZARN" + nul, "1"}};
    rows.emplace_back("variable value", remover("e"));
    rows.back().second.environment = {{"ZARN_TEST", nul}};
    rows.emplace_back("working folder", remover("f"));
    // Cut at its NUL, this path would name the existing folder, and the command would run there
    // without any error.
    rows.back().second.working_directory = folder.path().string() + nul;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        testing::write_file(folder / name, "kept");
    }
    for (auto& [what, command] : rows) {
        SCOPED_TRACE(what);
        auto child = ChildProcess::spawn(command);
        ASSERT_FALSE(child.has_value());
        EXPECT_EQ(child.error().stage, SpawnStage::start);
        EXPECT_EQ(child.error().message, k_nul_in_command_text);
    }
    // The reported error alone would not show that nothing ran; the markers still being there
    // does.
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    }
}

TEST(ChildProcess, ReportsExitCodesAndKillingSignals) {
    auto exits = ChildProcess::spawn(make_command("sh", {"-c", "exit 3"}));
    ASSERT_TRUE(exits.has_value());
    EXPECT_EQ(exits->wait().value(), (ExitStatus{3, 0}));
    // The status stays readable: the child is not reaped while its owner lives.
    EXPECT_EQ(exits->try_wait().value(), std::optional(ExitStatus{3, 0}));

    auto killed = ChildProcess::spawn(make_command("sleep", {"60"}));
    ASSERT_TRUE(killed.has_value());
    // An empty optional inside a successful result means "still running", which is different from
    // a failed wait.
    EXPECT_EQ(killed->try_wait().value(), std::optional<ExitStatus>());
    ASSERT_TRUE(killed->kill().has_value());
    // A signal shows in both fields: SIGKILL is 9, so the code is 128 + 9 = 137 and the signal is
    // 9.
    EXPECT_EQ(killed->wait().value(), (ExitStatus{128 + SIGKILL, SIGKILL}));
}

// `sleep 60` outlasts both waits, so an empty status can only come from the deadline or from the
// wakeup.
TEST(ChildProcess, WaitEndsAtTheDeadlineOrWhenWokenUp) {
    auto child = ChildProcess::spawn(make_command("sleep", {"60"}));
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait_until(Clock::now() + std::chrono::milliseconds(5)).value(),
              std::optional<ExitStatus>());
    Wakeup wakeup;
    // Raised before the wait begins: a wait has to notice a wakeup that is already pending, not
    // just one that arrives while it blocks. With the deadline at its maximum, nothing else would
    // end it early.
    wakeup.raise();
    EXPECT_EQ(child->wait_until(Clock::time_point::max(), &wakeup).value(), std::optional<ExitStatus>());
}

// Input is left at its default, discard, which `cat` reads as an immediate end of file. With an
// inherited terminal it would wait for typing instead.
TEST(ChildProcess, ClosedStdinAndDiscardedOutput) {
    ProcessCommand cat = make_command("cat", {});
    cat.stdout_mode = StreamMode::discard;
    auto child = ChildProcess::spawn(cat);
    ASSERT_TRUE(child.has_value());
    EXPECT_FALSE(child->take_stdout().valid());
    EXPECT_EQ(child->wait().value(), (ExitStatus{0, 0}));
}

TEST(ChildProcess, RunsUnderTheGivenLimits) {
    ProcessCommand script = shell("ulimit -v; ulimit -t");
    // `ulimit -v` reports KiB: 256 << 20 is 268435456 bytes, and divided by 1024 that is 262144.
    // `ulimit -t` reports seconds as given.
    script.limits = {.address_space_bytes = 256ULL << 20, .cpu_seconds = 7};
    auto child = ChildProcess::spawn(script);
    ASSERT_TRUE(child.has_value());
    const Fd out = child->take_stdout();
    EXPECT_EQ(read_all(out), "262144\n7\n");
}

// The first output line describes the shell and the second a shell started by it, so equal lines
// show that the priority is inherited.
TEST(ChildProcess, AnIdleChildAndWhatItStartsRunOnlyOnIdleProcessors) {
    // The niceness and the scheduling policy (SCHED_IDLE is 5) of the program and of a program it starts,
    // from /proc's stat: fields 19 and 41.
    ProcessCommand script = shell("cut -d' ' -f19,41 /proc/$$/stat; sh -c 'cut -d\\  -f19,41 /proc/$$/stat'");
    script.idle_priority = true;
    auto child = ChildProcess::spawn(script);
    ASSERT_TRUE(child.has_value());
    const Fd out = child->take_stdout();
    EXPECT_EQ(read_all(out), "19 5\n19 5\n");
}

TEST(ChildProcess, AToolPastItsProcessorTimeEndsWithAClearError) {
    ::setenv(k_tool_cpu_limit_variable, "1", 1);
    ProcessCommand spin = make_command("sh", {"-c", "while :; do :; done"});
    // The limits are read from the environment at this call and kept in the command, so the
    // variable can be cleared before the spawn.
    spin.limits = tool_resource_limits();
    ::unsetenv(k_tool_cpu_limit_variable);
    auto child = ChildProcess::spawn(spin);
    ASSERT_TRUE(child.has_value());
    const auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    // The busy loop does not handle SIGXCPU, whose default action ends the process; the later
    // SIGKILL is not reached.
    EXPECT_EQ(status->signal, SIGXCPU);
    ::setenv(k_tool_cpu_limit_variable, "1", 1);
    EXPECT_EQ(
        tool_limit_error("spin", status->code),
        "spin was stopped after 1 seconds of processor time (the limit ZARN_TOOL_CPU_LIMIT_SECONDS sets)");
    ::unsetenv(k_tool_cpu_limit_variable);
    // An ordinary failure code has no limit message. The function sees only the code, so it
    // recognises the limit by the 128-plus-signal form.
    EXPECT_EQ(tool_limit_error("spin", 1), std::nullopt);
}

// Settings are in MiB and seconds: "512" gives 512 << 20 = 536870912 bytes. Zero, a negative
// number, a word and a number with a leading space each fall back to the default.
TEST(ToolLimits, SettingsOverrideTheDefaultsOnlyWithPositiveWholeNumbers) {
    const struct {
        const char* memory;
        const char* cpu;
        std::uint64_t memory_bytes;
        std::uint64_t cpu_seconds;
    } rows[] = {
        {nullptr, nullptr, k_default_tool_memory_limit_mib << 20, k_default_tool_cpu_limit_seconds},
        {"512", "30", 512ULL << 20, 30},
        {"0", "-5", k_default_tool_memory_limit_mib << 20, k_default_tool_cpu_limit_seconds},
        {"lots", " 9", k_default_tool_memory_limit_mib << 20, k_default_tool_cpu_limit_seconds},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.memory != nullptr ? row.memory : "unset");
        for (const auto& [variable, value] : {std::pair{k_tool_memory_limit_variable, row.memory},
                                              std::pair{k_tool_cpu_limit_variable, row.cpu}}) {
            // A null entry has to unset the variable, or a value from the environment or an
            // earlier row would stay in force.
            if (value != nullptr) {
                ::setenv(variable, value, 1);
            } else {
                ::unsetenv(variable);
            }
        }
        const ResourceLimits limits = tool_resource_limits();
        // Where address space limits do not apply, no memory limit is expected, whatever the
        // variable says; the processor time limit is expected in either case.
        EXPECT_EQ(limits.address_space_bytes,
                  k_address_space_limits_apply ? std::optional(row.memory_bytes) : std::nullopt);
        EXPECT_EQ(limits.cpu_seconds, row.cpu_seconds);
    }
    ::unsetenv(k_tool_memory_limit_variable);
    ::unsetenv(k_tool_cpu_limit_variable);
}

// Linux ties the parent death signal to the thread that created the child, not to the whole
// process. A child created directly on a short-lived thread would be killed as soon as that thread
// ended.
TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
    std::optional<ChildProcess> child;
    std::thread([&child] { child.emplace(*ChildProcess::spawn(make_command("sleep", {"60"}))); }).join();
    ASSERT_TRUE(child.has_value());
    // The thread is gone; the child must not have been sent its parent's death signal.
    EXPECT_EQ(child->wait_until(Clock::now() + std::chrono::milliseconds(200)).value(),
              std::optional<ExitStatus>());
}

TEST(ChildProcess, ChildrenStartedAtOnceFromManyThreadsEachRunTheirOwnCommand) {
    constexpr int k_children = 24;
    // Sized up front so that each thread writes only its own element; the vector never reallocates
    // and needs no lock.
    std::vector<std::string> outputs(k_children);
    {
        // The `jthread` destructors join at the end of this block, so the outputs are complete
        // before they are compared.
        std::vector<std::jthread> threads;
        for (int index = 0; index < k_children; ++index) {
            threads.emplace_back([&outputs, index] {
                auto child = ChildProcess::spawn(shell(fmt::format("printf %s {}", index)));
                // A failed start leaves its slot empty, which the comparison below reports for
                // that index.
                if (child) {
                    const Fd out = child->take_stdout();
                    outputs[static_cast<std::size_t>(index)] = read_all(out);
                    (void)child->wait();
                }
            });
        }
    }
    for (int index = 0; index < k_children; ++index) {
        EXPECT_EQ(outputs[static_cast<std::size_t>(index)], std::to_string(index));
    }
}

// Launch threads are added as starts find none free: every child started at once, whichever thread it was
// added for, outlives the caller's thread that asked for it, and runs its own command.
TEST(ChildProcess, ChildrenStartedAtOnceOutliveTheThreadsThatAskedForThem) {
    constexpr std::size_t k_children = 12;
    // Optionals, because a `ChildProcess` cannot be default-constructed and the slots must exist
    // before the threads fill them.
    std::vector<std::optional<ChildProcess>> children(k_children);
    {
        std::latch together(k_children);
        std::vector<std::jthread> threads;
        for (std::size_t index = 0; index < k_children; ++index) {
            threads.emplace_back([&children, &together, index] {
                // `read line` holds the child until the test writes to it, which happens only
                // after the threads are joined. Child 3 then prints "alive 3", proving both that
                // it survived and that it got its own command.
                ProcessCommand command = shell(fmt::format("read line; printf '%s {}' \"$line\"", index));
                command.stdin_mode = StreamMode::pipe;
                // No thread passes until all twelve have arrived, so the starts overlap as far as
                // possible.
                together.arrive_and_wait();
                children[index].emplace(*ChildProcess::spawn(command));
            });
        }
    }
    // Every thread that asked is gone; a child sent its parent's death signal would read nothing.
    for (std::size_t index = 0; index < k_children; ++index) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(children[index].has_value());
        const Fd input = children[index]->take_stdin();
        // The newline is what completes the script's `read`.
        ASSERT_TRUE(fs::write_to_pipe(input, "alive\n").has_value());
        const Fd out = children[index]->take_stdout();
        EXPECT_EQ(read_all(out), fmt::format("alive {}", index));
        EXPECT_EQ(children[index]->wait().value().code, 0);
    }
}

// Not a test of its own: the program that `DiesWithTheProgramThatStartedIt` starts and then loses.
TEST(ChildProcess, DISABLED_StartsAChildAndEnds) {
    const char* pid_file = std::getenv("ZARN_TEST_ORPHAN_PID_FILE");
    ASSERT_NE(pid_file, nullptr);
    auto child = ChildProcess::spawn(make_command("sleep", {"60"}));
    ASSERT_TRUE(child.has_value());
    // The temporary stream is destroyed at the end of this statement, which writes the pid out.
    // `_Exit` flushes nothing, so a stream still open then would lose it.
    std::ofstream(pid_file) << child->pid() << "\n";
    // Ends without running the owner's destructor, as a killed program would.
    std::_Exit(0);
}

// Runs this same test binary as a second program, limited by the filter to the disabled test
// above. That program ends while its `sleep` is running, so only the arrangement made at the spawn
// can end the `sleep`.
TEST(ChildProcess, DiesWithTheProgramThatStartedIt) {
    testing::TempDir folder;
    ProcessCommand helper = make_command(
        std::filesystem::read_symlink("/proc/self/exe").string(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=ChildProcess.DISABLED_StartsAChildAndEnds"});
    helper.environment = {{"ZARN_TEST_ORPHAN_PID_FILE", (folder / "pid").string()}};
    helper.stdout_mode = StreamMode::discard;
    auto program = ChildProcess::spawn(helper);
    ASSERT_TRUE(program.has_value());
    ASSERT_TRUE(program->wait().has_value());
    const std::vector<pid_t> pids = testing::wait_for_pids(folder / "pid", 1);
    ASSERT_EQ(pids.size(), 1U);
    testing::ProcessSweeper sweeper;
    sweeper.add(pids);
    // The kill takes effect some time after the helper's end, so the check is repeated instead of
    // made once.
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_alive(pids[0]); }));
}

TEST(TreeMembers, FollowsTheGroupAndDescendantsThatLeftIt) {
    // 100 is the root; 101 a group member; 102 a child of the root in its own session; 103 a grandchild
    // below 102; 104 the child of a group member that moved away; 200 and 201 are unrelated.
    const std::vector<ProcessEntry> processes = {
        {1, 0, 1},       {100, 50, 100},  {101, 1, 100}, {102, 100, 102},
        {103, 102, 102}, {104, 101, 104}, {200, 1, 200}, {201, 200, 100 + 100},
    };
    // 103 is reached through 102, and 104 through 101, whose own parent is 1: descendants of group
    // members count as well as those of the root. The root itself is not in the set.
    EXPECT_EQ(tree_members(processes, 100), (std::set<pid_t>{101, 102, 103, 104}));
    // A root that matches no process, parent or group gives an empty set.
    EXPECT_EQ(tree_members(processes, 300), std::set<pid_t>());
}

// The trees' list stands for the whole one: a child's child, one that left for a session of its own and a
// child started by another thread than the main one are found, and so are the root's ancestors.
TEST(ListProcessTrees, FindsWhatTheWholeListFindsOfTheTree) {
    auto shell_tree = ChildProcess::spawn(shell("sleep 60 & setsid sleep 60 & echo started; wait"));
    ASSERT_TRUE(shell_tree.has_value());
    const Fd out = shell_tree->take_stdout();
    char started[8] = {};
    // One read, sized for "started" and its newline, 8 bytes. Reading to the end would block, as
    // both background sleeps hold the pipe open.
    ASSERT_TRUE(read_pipe(out, started, nullptr).has_value());
    std::optional<ChildProcess> from_thread;
    std::latch done(1);
    // The thread stays parked on the latch after its spawn, so it still exists while the lists are
    // compared.
    std::jthread thread([&] {
        from_thread.emplace(*ChildProcess::spawn(make_command("sleep", {"60"})));
        done.wait();
    });
    ASSERT_TRUE(testing::eventually([&] {
        // Four members are the shell, its two sleeps and the `sleep` started from the thread.
        // Comparing earlier could catch the tree half built.
        return tree_members(list_processes(), ::getpid()).size() >= 4 && from_thread.has_value();
    }));
    const auto trees = list_process_trees({::getpid()});
    ASSERT_TRUE(trees.has_value());
    // The two lists are taken at different moments; they can be compared because this test starts
    // and ends nothing in between.
    EXPECT_EQ(tree_members(*trees, ::getpid()), tree_members(list_processes(), ::getpid()));
    EXPECT_NE(std::ranges::find(*trees, ::getppid(), &ProcessEntry::pid), trees->end());
    EXPECT_NE(std::ranges::find(*trees, ::getpid(), &ProcessEntry::pid), trees->end());
    // The `jthread` joins when the test returns, so the latch has to open first or that join would
    // never finish.
    done.count_down();
    shell_tree->kill_tree();
    from_thread->kill_tree();
}

// The caller's own pid and pid 1 are refused as roots, since killing either would reach far beyond
// a child's tree.
TEST(KillProcessTree, NeverTargetsTheCallerAndReportsAMissingGroup) {
    EXPECT_FALSE(kill_process_tree(static_cast<std::uint32_t>(::getpid())).success);
    EXPECT_FALSE(kill_process_tree(1).success);
    auto child = ChildProcess::spawn(make_command("true", {}));
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->wait().has_value());
    // An ended but unreaped leader still holds its group, so the kill reaches it.
    EXPECT_TRUE(child->kill_tree().success);
}

}  // namespace
}  // namespace zarn::platform::process
