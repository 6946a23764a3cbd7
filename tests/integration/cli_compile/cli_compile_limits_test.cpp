// Our arduino-cli keeps its tools in bounds: a device include is refused before any tool runs, and a
// compiler that opens a device however it was included is stopped; a tool past its processor-time limit
// and a build past its memory bound end with a clear error; when the program that started the compile is
// killed every tool of that compile ends with it, and what a killed compile half wrote is compiled again
// by the next build.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/compile/build_watch.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "platform/fs/private_temp_root.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/process_tree.hpp"
#include "platform/process/tool_limits.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;
using platform::process::EnvironmentEdit;

const fs::path k_cli = ::zarn::testing::program_path("arduino-cli");

// How a build under a bound of 300 MiB ends.
constexpr std::string_view k_stopped_at_bound =
    "The build was stopped: its programs together used more than 300 MiB of memory (the bound "
    "ZARN_BUILD_MEMORY_LIMIT_MIB sets)";

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

class CliCompileLimits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(avr_fixture_root() / "packages")) << "avr_root fixture missing";
        write_tree_file(m_config,
                        fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  path: {}\n",
                                    avr_fixture_root().string(), (m_temp / "user").string(),
                                    (m_temp / "cache").string()));
    }

    fs::path sketch(std::string_view code) {
        const fs::path folder = m_temp / "Probe";
        write_tree_file(folder / "Probe.ino", code);
        return folder;
    }

    // A compiler folder whose avr-gcc and avr-g++ run `script` (sh) instead.
    fs::path stand_in_compilers(std::string_view script) {
        const fs::path folder = m_temp / "stand-in";
        for (const char* name : {"avr-gcc", "avr-g++"}) {
            write_tree_file(folder / name, fmt::format("#!/bin/sh\n{}\n", script));
            fs::permissions(folder / name, fs::perms::owner_all);
        }
        return folder;
    }

    std::vector<std::string> compile_arguments(const fs::path& sketch_folder,
                                               std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments{"--config-file",
                                           m_config.string(),
                                           "compile",
                                           "--jobs",
                                           "2",
                                           "--discovery-timeout",
                                           "100ms",
                                           "-b",
                                           "arduino:avr:uno",
                                           "--build-path",
                                           (m_temp / "build").string(),
                                           "--verbose"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("--no-color");
        arguments.push_back(sketch_folder.string());
        return arguments;
    }

    ToolResult compile(const fs::path& sketch_folder, std::vector<std::string> extra = {},
                       std::vector<EnvironmentEdit> environment = {}) {
        auto command =
            platform::process::make_command(k_cli.string(), compile_arguments(sketch_folder, extra));
        command.environment = std::move(environment);
        command.environment.push_back(runtime_folder());
        auto output = engine::build_services::run_managed_subprocess(command, nullptr);
        if (!output) {
            return {-1, "", output.error().message};
        }
        return {output->status, std::move(output->stdout_bytes), std::move(output->stderr_bytes)};
    }

    // A compile under a build bound of 300 MiB; the tools' own limit stays far above it, yet low enough
    // to keep a failed bound light.
    ToolResult compile_within_bound(const fs::path& sketch_folder, std::vector<std::string> extra = {}) {
        return compile(sketch_folder, std::move(extra),
                       {{platform::process::k_tool_memory_limit_variable, "2048"},
                        {cli::compile::k_build_memory_limit_variable, "300"}});
    }

    // The builds of one test share a private temporary folder of their own, and so a ledger: this
    // test's builds are the user's builds, and other tests' builds are not.
    EnvironmentEdit runtime_folder() const { return {"XDG_RUNTIME_DIR", m_temp.path().string()}; }

    // Four expansion bombs at once, each started as `start` says; all of them must end at the bound.
    void expect_bomb_builds_share_one_bound(
        const std::function<platform::process::ProcessCommand(std::vector<std::string>)>& start);

    // Starts a build (`m_waiting`) whose compilers wait until it is killed, and waits for its first
    // compiler (`m_waiting_compiler`).
    void start_waiting_build() {
        const fs::path pids = m_temp / "waiting-pids";
        const fs::path compilers =
            stand_in_compilers(fmt::format("echo $$ >> '{}'; exec sleep 60", pids.string()));
        const fs::path folder = sketch("void setup() {}\nvoid loop() {}\n");
        auto command = platform::process::make_command(
            k_cli.string(),
            compile_arguments(folder, {"--build-property", "compiler.path=" + compilers.string() + "/"}));
        command.environment = {runtime_folder()};
        auto started = platform::process::ChildProcess::spawn(command);
        ASSERT_TRUE(started.has_value());
        m_waiting.emplace(std::move(*started));
        const std::vector<pid_t> compiler = wait_for_pids(pids, 1);
        ASSERT_FALSE(compiler.empty());
        m_sweeper.add(compiler);
        m_waiting_compiler = compiler.front();
    }

    TempDir m_temp;
    fs::path m_config = m_temp / "arduino-cli.yaml";
    ProcessSweeper m_sweeper;
    std::optional<platform::process::ChildProcess> m_waiting;
    pid_t m_waiting_compiler = 0;
};

// How a build names itself in the ledger; `later` ticks added to the start time name another process.
std::string ledger_name(pid_t pid, std::uint64_t later = 0) {
    const auto process = platform::process::process_entry(pid);
    EXPECT_TRUE(process.has_value()) << pid;
    return process ? fmt::format("{}-{}", pid, process->start_time + later) : std::string("gone");
}

TEST_F(CliCompileLimits, ADeviceIncludeIsRefusedBeforeAnyToolRuns) {
    const fs::path folder = sketch("#include \"/dev/zero\"\nvoid setup() {}\nvoid loop() {}\n");
    const ToolResult result = compile(folder);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find((folder / "Probe.ino").string() +
                              ":1: refusing to compile #include \"/dev/zero\": it names a device or other "
                              "special file, not a source file"),
              std::string::npos)
        << result.err;
    // Verbose output shows every tool before it runs: none did.
    EXPECT_EQ(result.out.find("avr-g"), std::string::npos) << result.out;
}

// However the include is written, and wherever the file that includes the device is, the compiler that
// opens it is stopped before it fills the memory, with the refusal.
TEST_F(CliCompileLimits, EveryWayOfIncludingADeviceIsRefused) {
    ZARN_REQUIRE_TOOL("avr-g++");
    const fs::path library = m_temp / "user" / "libraries" / "Zeroer";
    write_tree_file(library / "library.properties", "name=Zeroer\nversion=1.0.0\narchitectures=*\n");
    write_tree_file(library / "src" / "Zeroer.h", "#pragma once\n#include \"/dev/zero\"\n");
    // A named pipe with no writer: opening it would wait for ever.
    const fs::path pipe = m_temp / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        const char* form;
        std::string code;
        std::string target;
        std::string line = "";  // the line, where the refusal comes before the compile
    } rows[] = {
        {"a computed include", "#define F \"/dev/zero\"\n#include F\n", "/dev/zero"},
        {"a comment inside the directive", "#/**/include \"/dev/zero\"\n", "/dev/zero", ":1"},
        {"__has_include with a macro", "#define F \"/dev/zero\"\n#if __has_include(F)\n#include F\n#endif\n",
         "/dev/zero"},
        {"a library header", "#include <Zeroer.h>\n", "/dev/zero"},
        {"a computed include of a named pipe", "#define F \"" + pipe.string() + "\"\n#include F\n", pipe.string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.form);
        const fs::path folder = sketch(row.code + "void setup() {}\nvoid loop() {}\n");
        // With the tools' own limit the compiler would fail by itself only after seconds and gigabytes.
        const ToolResult result = compile(folder);
        EXPECT_NE(result.status, 0);
        // The compile that reached the device is named by the user's own file.
        EXPECT_NE(result.err.find((folder / "Probe.ino").string() + row.line + ": refusing to compile #include \"" +
                                  row.target +
                                  "\": it names a device or other special file, not a source file"),
                  std::string::npos)
            << result.err;
    }
}

// Three sources that each expand to millions of tokens: the build as a whole is stopped at its bound,
// long before any one compiler reaches its own limit, while another build beside it is served.
// A header whose X26 expands to 2^26 tokens: the compiler's memory grows while it reads it.
std::string expansion_bomb() {
    std::string bomb = "#define X1 0,0\n";
    for (int level = 2; level <= 26; ++level) {
        bomb += fmt::format("#define X{} X{},X{}\n", level, level - 1, level - 1);
    }
    return bomb;
}

TEST_F(CliCompileLimits, AnExpansionBombInThreeSourcesEndsAtTheBoundOfTheWholeBuild) {
    ZARN_REQUIRE_TOOL("avr-g++");
    const fs::path folder = sketch("#include \"bomb.h\"\nvoid setup() { (void)(X26); }\nvoid loop() {}\n");
    write_tree_file(folder / "bomb.h", expansion_bomb());
    write_tree_file(folder / "a.cpp", "#include \"bomb.h\"\nint a() { return (X26); }\n");
    write_tree_file(folder / "b.cpp", "#include \"bomb.h\"\nint b() { return (X26); }\n");

    const fs::path other = m_temp / "Other";
    write_tree_file(other / "Other.ino", "void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(1); }\n");
    auto beside = std::async(std::launch::async, [&] {
        auto command = platform::process::make_command(
            k_cli.string(), {"--config-file", m_config.string(), "compile", "-b", "arduino:avr:uno",
                             "--build-path", (m_temp / "other-build").string(), other.string()});
        command.environment = {runtime_folder()};
        return engine::build_services::run_managed_subprocess(command, nullptr);
    });
    const ToolResult result = compile_within_bound(folder, {"--jobs", "3"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find(k_stopped_at_bound), std::string::npos) << result.err;
    const auto served = beside.get();
    ASSERT_TRUE(served.has_value()) << served.error().message;
    EXPECT_EQ(served->status, 0) << served->stdout_bytes << served->stderr_bytes;
}

// The bound holds for the builds one user runs at once, not for each of them: four expansion bombs
// started together stay within it as a whole, each ending with the bound's text.
void CliCompileLimits::expect_bomb_builds_share_one_bound(
    const std::function<platform::process::ProcessCommand(std::vector<std::string>)>& start) {
    constexpr std::uint64_t k_bound_mib = 300;
    std::vector<std::future<ToolResult>> builds;
    for (int build = 0; build < 4; ++build) {
        const fs::path folder = m_temp / fmt::format("Bomb{}", build);
        write_tree_file(folder / fmt::format("Bomb{}.ino", build),
                        "#include \"bomb.h\"\nvoid setup() { (void)(X26); }\nvoid loop() {}\n");
        write_tree_file(folder / "bomb.h", expansion_bomb());
        write_tree_file(folder / "a.cpp", "#include \"bomb.h\"\nint a() { return (X26); }\n");
        auto arguments = compile_arguments(folder);
        arguments[std::ranges::find(arguments, "--build-path") - arguments.begin() + 1] =
            (m_temp / fmt::format("build{}", build)).string();
        auto command = start(std::move(arguments));
        command.environment = {{platform::process::k_tool_memory_limit_variable, "2048"},
                               {cli::compile::k_build_memory_limit_variable, std::to_string(k_bound_mib)},
                               runtime_folder()};
        builds.push_back(std::async(std::launch::async, [command = std::move(command)] {
            auto output = engine::build_services::run_managed_subprocess(command, nullptr);
            return output ? ToolResult{output->status, std::move(output->stdout_bytes), std::move(output->stderr_bytes)}
                          : ToolResult{-1, "", output.error().message};
        }));
    }
    // What all of this test's programs hold at once, looked at more often than the builds look.
    std::uint64_t peak = 0;
    const auto running = [&builds] {
        return std::ranges::any_of(builds, [](const auto& build) {
            return build.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
        });
    };
    while (running()) {
        peak = std::max(peak, platform::process::tree_resident_bytes(platform::process::list_processes(), ::getpid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& build : builds) {
        const ToolResult result = build.get();
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find(k_stopped_at_bound), std::string::npos) << result.err;
    }
    // Each look of a build comes a moment after the memory grew, later on a loaded machine: room for
    // that, below the four bounds' worth that builds bounded one by one reach.
    EXPECT_LT(peak >> 20, 3 * k_bound_mib) << "MiB at the peak";
    EXPECT_TRUE(fs::is_empty(m_temp / "zarn" / "build-ledger"));
}

TEST_F(CliCompileLimits, BombBuildsStartedTogetherShareOneBound) {
    ZARN_REQUIRE_TOOL("avr-g++");
    expect_bomb_builds_share_one_bound([](std::vector<std::string> arguments) {
        return platform::process::make_command(k_cli.string(), std::move(arguments));
    });
}

// Builds started by different programs of the same user (two instances of the application, here a
// shell each) share the same bound.
TEST_F(CliCompileLimits, BombBuildsOfDifferentProgramsShareOneBound) {
    ZARN_REQUIRE_TOOL("avr-g++");
    expect_bomb_builds_share_one_bound([](std::vector<std::string> arguments) {
        // The command after the build keeps the shell from replacing itself with it.
        arguments.insert(arguments.begin(), {"-c", "\"$0\" \"$@\"; exit $?", k_cli.string()});
        return platform::process::make_command("/bin/sh", std::move(arguments));
    });
}

// Whatever an entry of the ledger names, only another build of the same program counts: an entry that
// made any other process's memory a build's could keep every build from being the largest, and so from
// being stopped (the trees of PID 1 and of the application hold the reader's own).
TEST_F(CliCompileLimits, ForgedLedgerEntriesCountNoProcess) {
    start_waiting_build();
    ASSERT_FALSE(HasFatalFailure());
    const auto build = static_cast<pid_t>(m_waiting->pid());
    // A process of another program, and one whose program is called as ours but is another file.
    auto other = platform::process::ChildProcess::spawn(platform::process::make_command("sleep", {"60"}));
    ASSERT_TRUE(other.has_value());
    fs::create_directories(m_temp / "look-alike");
    fs::copy_file(find_tool("sleep"), m_temp / "look-alike" / "arduino-cli");
    auto look_alike = platform::process::ChildProcess::spawn(
        platform::process::make_command((m_temp / "look-alike" / "arduino-cli").string(), {"60"}));
    ASSERT_TRUE(look_alike.has_value());
    const fs::path parent_program = fmt::format("/proc/{}/exe", ::getppid());
    const auto other_pid = static_cast<pid_t>(other->pid());
    const auto look_alike_pid = static_cast<pid_t>(look_alike->pid());

    const struct {
        const char* what;
        std::vector<std::string> entries;
        fs::path program;  // whose processes the reader counts as builds
        bool other_owner = false;
    } rows[] = {
        {"PID 1", {ledger_name(1)}, k_cli},
        {"the reader's parent, as the application is", {ledger_name(::getppid())}, k_cli},
        {"the reader's parent, running the program that counts", {ledger_name(::getppid())}, parent_program},
        // Its own entry is there already.
        {"the reader itself, running the program that counts", {}, "/proc/self/exe"},
        {"a live process of another program", {ledger_name(other_pid)}, k_cli},
        {"a program called as ours", {ledger_name(look_alike_pid)}, k_cli},
        {"a compiler of the other build", {ledger_name(m_waiting_compiler)}, k_cli},
        {"the other build's pid with another start time", {ledger_name(build, 1)}, k_cli},
        {"names of no process",
         {"garbage", "-", "0-0", "-" + ledger_name(build), "0" + ledger_name(build),
          ledger_name(build) + "-1", ledger_name(build) + ".tmp", "99999999999999999999-1"},
         k_cli},
        {"the other build's entry, made by another user", {ledger_name(build)}, k_cli, true},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.other_owner && ::getuid() != 0) {
            continue;  // only the superuser can give a file to another user
        }
        const fs::path folder = m_temp / fmt::format("ledger-{}", index++);
        const cli::compile::BuildLedger reader(folder, row.program);
        // The reader's own entry shows that it reads the folder.
        ASSERT_TRUE(fs::is_regular_file(folder / ledger_name(::getpid())));
        for (const std::string& entry : row.entries) {
            write_file(folder / entry, "");
            if (row.other_owner) {
                ASSERT_EQ(::chown((folder / entry).c_str(), 65534, 65534), 0);
            }
        }
        EXPECT_EQ(reader.others(reader.entries(), platform::process::list_processes()), std::vector<pid_t>{});
    }
}

// A build of the same program beside the reader counts until it ends; the entry it could not remove when it
// was killed goes with the next look.
TEST_F(CliCompileLimits, AnotherBuildOfTheProgramCountsUntilItEnds) {
    start_waiting_build();
    ASSERT_FALSE(HasFatalFailure());
    const auto build = static_cast<pid_t>(m_waiting->pid());
    const fs::path folder = m_temp / "zarn" / "build-ledger";
    const fs::path entry = folder / ledger_name(build);
    ASSERT_TRUE(fs::is_regular_file(entry));
    const cli::compile::BuildLedger reader(folder, k_cli);
    EXPECT_EQ(reader.others(reader.entries(), platform::process::list_processes()), std::vector<pid_t>{build});

    EXPECT_TRUE(m_waiting->kill_tree().success);
    ASSERT_TRUE(m_waiting->wait());
    EXPECT_EQ(reader.others(reader.entries(), platform::process::list_processes()), std::vector<pid_t>{});
    EXPECT_FALSE(fs::exists(entry));
}

// A look counts the builds of the one read of the ledger whose processes it listed: an entry written after
// that read names a process the list may lack, and is left for the next look rather than removed as a
// killed build's.
TEST_F(CliCompileLimits, AnEntryWrittenAfterALooksReadIsLeftForTheNextLook) {
    const fs::path folder = m_temp / "ledger-later";
    const cli::compile::BuildLedger reader(folder, k_cli);
    const std::vector<cli::compile::BuildLedger::Entry> read = reader.entries();
    const auto processes = platform::process::list_process_trees({::getpid()});
    ASSERT_TRUE(processes);
    const fs::path later = folder / ledger_name(1);
    write_file(later, "");
    EXPECT_EQ(reader.others(read, *processes), std::vector<pid_t>{});
    EXPECT_TRUE(fs::exists(later));
}

// The probe's form: entries naming PID 1 and the program that starts the build (the application; here
// the test) lie in the ledger while an expansion bomb compiles, and the build still ends at its bound.
TEST_F(CliCompileLimits, ABombBuildBesideForgedLedgerEntriesEndsAtTheBound) {
    ZARN_REQUIRE_TOOL("avr-g++");
    const fs::path ledger = m_temp / "zarn" / "build-ledger";
    ASSERT_TRUE(platform::fs::ensure_private_folder(ledger.parent_path(), ::getuid()));
    ASSERT_TRUE(platform::fs::ensure_private_folder(ledger, ::getuid()));
    for (const pid_t forged : {1, ::getpid()}) {
        write_file(ledger / ledger_name(forged), "");
    }
    const fs::path folder = sketch("#include \"bomb.h\"\nvoid setup() { (void)(X26); }\nvoid loop() {}\n");
    write_tree_file(folder / "bomb.h", expansion_bomb());
    const ToolResult result = compile_within_bound(folder);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find(k_stopped_at_bound), std::string::npos) << result.err;
}

TEST_F(CliCompileLimits, AToolPastItsProcessorTimeEndsTheBuildWithAClearError) {
    const fs::path compilers = stand_in_compilers("while :; do :; done");
    const ToolResult result = compile(sketch("void setup() {}\nvoid loop() {}\n"),
                                      {"--build-property", "compiler.path=" + compilers.string() + "/"},
                                      {{platform::process::k_tool_cpu_limit_variable, "1"}});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("was stopped after 1 seconds of processor time (the limit "
                              "ZARN_TOOL_CPU_LIMIT_SECONDS sets)"),
              std::string::npos)
        << result.err;
}

TEST_F(CliCompileLimits, ACompilerPastItsMemoryLimitEndsTheBuildWithItsOwnError) {
    ZARN_REQUIRE_TOOL("avr-g++");
    if (!platform::process::k_address_space_limits_apply) {
        GTEST_SKIP() << "a sanitized build runs its tools without an address-space limit";
    }
    // A sketch whose expression of 2^24 terms takes the real compiler far past 256 MiB.
    std::string code = "#define X1 0,0\n";
    for (int level = 2; level <= 24; ++level) {
        code += fmt::format("#define X{} X{},X{}\n", level, level - 1, level - 1);
    }
    code += "void setup() { (void)(X24); }\nvoid loop() {}\n";
    const ToolResult result =
        compile(sketch(code), {}, {{platform::process::k_tool_memory_limit_variable, "256"}});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("virtual memory exhausted"), std::string::npos) << result.err;
}

TEST_F(CliCompileLimits, EveryToolEndsWhenTheProgramThatStartedTheCompileIsKilled) {
    const fs::path pids = m_temp / "pids";
    // Each compiler, like gcc, starts a program of its own in its process group; neither ends by itself.
    const fs::path compilers =
        stand_in_compilers(fmt::format("echo $$ >> '{0}'; sleep 60 & echo $! >> '{0}'; wait", pids.string()));
    const fs::path folder = sketch("void setup() {}\nvoid loop() {}\n");
    // The shell stands for corvane: it starts the compile and stays its parent.
    std::string line = "'" + k_cli.string() + "'";
    for (const std::string& word :
         compile_arguments(folder, {"--build-property", "compiler.path=" + compilers.string() + "/"})) {
        line += " '" + word + "'";
    }
    auto parent = platform::process::ChildProcess::spawn(
        platform::process::make_command("sh", {"-c", line + "; exit 0"}));
    ASSERT_TRUE(parent.has_value());
    ProcessSweeper sweeper;
    // At least one compiler and its program; a loaded machine may find a second compiler started too.
    const std::vector<pid_t> started = wait_for_pids(pids, 2);
    ASSERT_GE(started.size(), 2U);
    sweeper.add(started);

    // The whole build: our arduino-cli, the compilers and what they started.
    const std::set<pid_t> build = platform::process::tree_members(platform::process::list_processes(),
                                                                  static_cast<pid_t>(parent->pid()));
    ASSERT_GE(build.size(), 3U);
    sweeper.add({build.begin(), build.end()});

    ASSERT_EQ(::kill(static_cast<pid_t>(parent->pid()), SIGKILL), 0);
    for (const pid_t pid : build) {
        EXPECT_TRUE(wait_until_gone(pid)) << command_line_of(pid) << " outlived the killed program";
    }
    for (const pid_t pid : wait_for_pids(pids, 0)) {
        EXPECT_TRUE(wait_until_gone(pid)) << command_line_of(pid) << " outlived the killed program";
    }
}

TEST_F(CliCompileLimits, ObjectsAKilledCompileHalfWroteAreCompiledAgain) {
    const fs::path tools = m_temp / "tools";
    const fs::path hang = m_temp / "hang";
    const fs::path pids = m_temp / "pids";
    const fs::path objects = m_temp / "objects";
    // Every tool is the real one; while `hang` exists an object compile leaves half its object, newer
    // than its source and with its dependency file, and never ends: what a kill while it writes leaves.
    const fs::path real =
        fs::directory_iterator(avr_fixture_root() / "packages/arduino/tools/avr-gcc")->path() / "bin";
    for (const auto& entry : fs::directory_iterator(real)) {
        const std::string name = entry.path().filename().string();
        std::string script = fmt::format("#!/bin/sh\n'{}' \"$@\" || exit $?\n", entry.path().string());
        if (name == "avr-gcc" || name == "avr-g++") {
            script += fmt::format(
                "[ -e '{}' ] || exit 0\n"
                "case \" $* \" in *\" -E \"*) exit 0;; *\" -c \"*) ;; *) exit 0;; esac\n"
                "for word; do [ \"$previous\" = -o ] && out=$word; previous=$word; done\n"
                "head -c 200 \"$out\" > \"$out.half\" && mv \"$out.half\" \"$out\"\n"
                "echo \"$out\" >> '{}'; echo $$ >> '{}'; exec sleep 60\n",
                hang.string(), objects.string(), pids.string());
        }
        write_tree_file(tools / name, script);
        fs::permissions(tools / name, fs::perms::owner_all);
    }
    const fs::path folder =
        sketch("void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(1); }\n");
    const std::vector<std::string> extra{"--build-property", "compiler.path=" + tools.string() + "/"};

    write_tree_file(hang, "");
    auto killed = platform::process::ChildProcess::spawn(
        platform::process::make_command(k_cli.string(), compile_arguments(folder, extra)));
    ASSERT_TRUE(killed.has_value());
    ProcessSweeper sweeper;
    const std::vector<pid_t> hanging = wait_for_pids(pids, 1);
    ASSERT_FALSE(hanging.empty());
    sweeper.add(hanging);
    ASSERT_EQ(::kill(static_cast<pid_t>(killed->pid()), SIGKILL), 0);
    ASSERT_TRUE(killed->wait());
    for (const pid_t pid : wait_for_pids(pids, 0)) {
        EXPECT_TRUE(wait_until_gone(pid)) << command_line_of(pid);
    }
    fs::remove(hang);

    const ToolResult next = compile(folder, extra);
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    const std::string half = read_file(objects).substr(0, read_file(objects).find('\n'));
    EXPECT_EQ(next.out.find("Using previously compiled file: " + half), std::string::npos) << next.out;
    EXPECT_NE(next.out.find("-o " + half + "\n"), std::string::npos) << half << next.out;
    EXPECT_FALSE(fs::exists(m_temp / "build" / "compiles.running"));
}

}  // namespace
}  // namespace zarn::testing
