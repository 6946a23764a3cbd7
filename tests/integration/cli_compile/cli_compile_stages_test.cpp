// The stages of one build that run side by side: each one's hooks, headers and compiles keep their
// order, a failure stops the others, and nothing waits on a special file.

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "engine/build_services/output_lines.hpp"
#include "platform/process/answered_children.hpp"
#include "platform/process/child_process.hpp"
#include "tests/integration/cli_compile/cli_compile_support.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing::cli_compile {
namespace {

bool has_cached_core(const fs::path& cache) {
    return fs::is_directory(board_part(cache) / "cores") && !fs::is_empty(board_part(cache) / "cores");
}

// The verbose output's link: its line that writes the ELF file.
std::string link_line(const std::string& out) {
    for (const std::string& line : lines_of(out)) {
        if (line.find(" -o ") != std::string::npos && line.find(".ino.elf ") != std::string::npos) {
            return line;
        }
    }
    return "";
}

// A program of many functions in several files, which the link-time optimiser splits into partitions.
void write_large_program(const fs::path& folder) {
    std::string header = "#pragma once\n#include <Arduino.h>\n";
    std::string loop = "#include \"parts.h\"\nvolatile long sink;\nvoid setup() { Serial.begin(9600); }\nvoid loop() {\n";
    for (int file = 0; file < 6; ++file) {
        std::string source = "#include \"parts.h\"\n";
        for (int function = 0; function < 20; ++function) {
            const std::string name = fmt::format("part_{}_{}", file, function);
            header += fmt::format("long {}(long x);\n", name);
            source += fmt::format(
                "long {}(long x) {{ long a = x * {} + {}; for (int i = 0; i < (x & 7) + {}; ++i) {{ "
                "a = (a << 1) ^ (a >> 3) ^ {}; if (a & 1) Serial.print(a); }} return a; }}\n",
                name, function + 3, file, function % 5 + 1, file * 100 + function);
            loop += fmt::format("  sink += {}(sink + analogRead(A0));\n", name);
        }
        write_text(folder / fmt::format("part{}.cpp", file), source);
    }
    write_text(folder / "parts.h", header);
    write_text(folder / (folder.filename().string() + ".ino"), loop + "}\n");
}

// Our CLI started as the application starts it, with a pipe of its own for its answer.
platform::process::ChildProcess start_answering(const std::vector<std::string>& arguments) {
    auto command = platform::process::make_command(k_cli.string(), arguments);
    command.answer_variable = std::string(engine::build_services::k_cli_answer_setting);
    command.stdout_mode = platform::process::StreamMode::pipe;
    command.stderr_mode = platform::process::StreamMode::pipe;
    auto child = platform::process::ChildProcess::spawn(command);
    EXPECT_TRUE(child.has_value());
    return std::move(*child);
}

std::string read_to_end(const platform::fs::Fd& pipe) {
    std::string text;
    char buffer[4096];
    while (true) {
        const auto count = platform::process::read_pipe(pipe, buffer, nullptr);
        if (!count || **count == 0) {
            return text;
        }
        text.append(buffer, **count);
    }
}

// What a started compile printed, and the answer it gave on its pipe: the CLI ends its streams before
// it answers, so they end then though the process may go on.
struct Answer {
    std::string out;
    std::string err;
    std::optional<int> status;
};

Answer read_answer(platform::process::ChildProcess& child) {
    auto err = std::async(std::launch::async, [pipe = child.take_stderr()] { return read_to_end(pipe); });
    Answer answer;
    answer.out = read_to_end(child.take_stdout());
    answer.err = err.get();
    answer.status = engine::build_services::read_cli_answer(child.take_answer());
    return answer;
}

TEST_F(CliCompile, TheLinksPartitionsRunSideBySideWhereTheToolchainGivesTheRecipesProgramSo) {
    // A program whose last link in the folder made several partitions runs them --jobs at a time, with
    // the firmware of the recipe's form (one job), once a link of its toolchain ran the recipe's form and
    // a caller that takes the answer line let the check with the job count run after it. A program of one
    // partition keeps the recipe's form, and so does every program of a toolchain whose form with the job
    // count gave another program. (A run by hand checks beside its link: the test after this one.)
    const fs::path state = m_temp / "state";
    const fs::path other = scripted_toolchain(
        m_temp / "other-tools", state,
        "case \" $* \" in\n*\" -flto=\"[0-9]*) set -- \"$@\" -Wl,--section-start=.text=0x100 ;;\nesac");
    struct Row {
        std::string description;
        std::vector<std::string> properties;
        bool answered;      // started with an answer pipe, held to the process's end
        bool side_by_side;  // for a program of several partitions
    };
    const std::vector<Row> rows{{"the platform's toolchain", {}, true, true},
                                {"a toolchain whose partitions give another program",
                                 {"--build-property", "compiler.path=" + other.string() + "/"},
                                 true,
                                 false}};
    // A run as the application starts it, to the process's end: its answer is its exit status.
    const auto compile_as_asked = [&](const fs::path& folder, const fs::path& build,
                                      const std::vector<std::string>& extra, bool answered) {
        if (!answered) {
            return compile(folder, build, extra);
        }
        auto child = start_answering(compile_arguments(folder, build, extra));
        const Answer answer = read_answer(child);
        const auto status = child.wait();
        EXPECT_TRUE(status.has_value());
        EXPECT_EQ(answer.status, status->code);
        return ToolResult{status->code, answer.out, answer.err};
    };
    struct Program {
        std::string name;
        std::string code;  // none: the large program
        bool several_partitions;
    };
    const std::vector<Program> programs{
        {"serial", std::string(k_serial_sketch), false},
        {"libraries",
         "#include <Wire.h>\n#include <SPI.h>\n#include <EEPROM.h>\nvoid setup() { Wire.begin(); SPI.begin(); }\n"
         "void loop() { Wire.write(EEPROM.read(0)); SPI.transfer(0x42); }\n",
         false},
        {"large", "", true}};
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const auto& [description, properties, answered, side_by_side] = rows[row];
        SCOPED_TRACE(description);
        for (const Program& program : programs) {
            SCOPED_TRACE(program.name);
            const std::string label = fmt::format("{}{}", program.name, row);
            const fs::path folder = sketch(label, program.code);
            if (program.code.empty()) {
                write_large_program(folder);
            }
            std::vector<std::string> verbose = properties;
            verbose.push_back("--verbose");
            const fs::path build = m_temp / ("build-" + label);
            // The first link of the folder, then the one that checks.
            for (const std::string_view change : {"", "int checked = 1;\n"}) {
                std::ofstream(folder / (label + ".ino"), std::ios::app) << change;
                const ToolResult earlier = compile_as_asked(folder, build, verbose, answered);
                ASSERT_EQ(earlier.status, 0) << earlier.out << earlier.err;
                EXPECT_NE(link_line(earlier.out).find(" -flto "), std::string::npos) << earlier.out;
                EXPECT_FALSE(fs::exists(build / "partitions"));
            }
            std::ofstream(folder / (label + ".ino"), std::ios::app) << "int changed = 1;\n";
            const ToolResult changed = compile_as_asked(folder, build, verbose, answered);
            ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
            EXPECT_EQ(link_line(changed.out).find(" -flto=4 ") != std::string::npos,
                      side_by_side && program.several_partitions)
                << changed.out;
            verbose.insert(verbose.end(), {"--jobs", "1"});
            const ToolResult alone = compile(folder, m_temp / ("alone-" + label), verbose);
            ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
            EXPECT_NE(link_line(alone.out).find(" -flto "), std::string::npos) << alone.out;
            EXPECT_TRUE(firmware(build, label) == firmware(m_temp / ("alone-" + label), label));
        }
    }
}

TEST_F(CliCompile, ARunByHandChecksThePartitionsBesideItsLinkAndEveryRunUsesTheAnswerKept) {
    // A run its caller waits for to the end (by hand) that finds no answer for a program of several
    // partitions checks the link with the job count beside the recipe's link, on idle processors, and keeps
    // the answer when the check ended with the link's steps: every later run of the cache's board, by hand
    // or as the application starts it, follows it. A check that outlasts the link's steps is stopped, the
    // run ends without waiting for it, and no later run by hand checks again, while a run as the
    // application starts it still checks after its answer. An answer such a run kept serves the runs by
    // hand alike. The firmware is always that of a clean build.
    const fs::path state = m_temp / "state";
    fs::create_directories(state);
    ASSERT_EQ(::mkfifo((state / "go").c_str(), 0600), 0);
    // The check names itself and its scheduling policy; while "$S/wait" exists the recipe's link waits for
    // the check's start and end, however long busy processors keep a check of idle priority from starting
    // (a run that starts none hangs until the test's time limit), and while "$S/hold" exists the link
    // waits for the check's start alone and the check waits for what never comes.
    const std::string marks =
        "case \" $* \" in\n"
        "*/partitions/.check-*) cut -d' ' -f41 /proc/$$/stat > \"$S/policy\"\n"
        "  echo $$ > \"$S/check.new\"; mv \"$S/check.new\" \"$S/check\"\n"
        "  if [ -e \"$S/hold\" ]; then read go < \"$S/go\"; fi ;;\n"
        "*\" -flto \"*\".ino.elf \"*) if [ -e \"$S/wait\" ] || [ -e \"$S/hold\" ]; then\n"
        "  until [ -e \"$S/check\" ]; do sleep 0.01; done\nfi\n"
        "  if [ -e \"$S/wait\" ]; then\n"
        "  while kill -0 \"$(cat \"$S/check\")\" 2>/dev/null; do sleep 0.01; done\nfi ;;\nesac\n";
    const std::string other_program =
        "case \" $* \" in\n*\" -flto=\"[0-9]*) set -- \"$@\" -Wl,--section-start=.text=0x100 ;;\nesac\n";
    struct Row {
        std::string description;
        std::string script;
        std::string mark;        // the file the checking run finds in $S
        bool answered;           // the checking run is started as the application starts it
        std::string verdict;     // what the cache keeps after it
    };
    const std::vector<Row> rows{
        {"the check ends with the link", marks, "wait", false, "same"},
        {"the check outlasts the link", marks, "hold", false, "stopped"},
        {"a toolchain whose partitions give another program", marks + other_program, "wait", false, "differs"},
        {"an application's run kept the answer", marks, "", true, "same"},
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const auto& [description, script, mark, answered, verdict] = rows[row];
        SCOPED_TRACE(description);
        const fs::path cache = m_temp / fmt::format("cache-{}", row);
        configure(avr_fixture_root(), cache);
        const fs::path tools = scripted_toolchain(m_temp / fmt::format("tools-{}", row), state, script);
        const std::string label = fmt::format("large{}", row);
        const fs::path folder = sketch(label, "");
        write_large_program(folder);
        const fs::path build = m_temp / ("build-" + label);
        const std::vector<std::string> verbose{"--build-property", "compiler.path=" + tools.string() + "/",
                                               "--verbose"};
        const ToolResult first = compile(folder, build, verbose);
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        // The checking run.
        std::ofstream(folder / (label + ".ino"), std::ios::app) << "int checked = 1;\n";
        if (!mark.empty()) {
            write_text(state / mark, "");
        }
        ToolResult checking;
        if (answered) {
            auto child = start_answering(compile_arguments(folder, build, verbose));
            const Answer answer = read_answer(child);
            ASSERT_TRUE(child.wait().has_value());
            checking = {answer.status.value_or(-1), answer.out, answer.err};
        } else {
            checking = compile(folder, build, verbose);
        }
        ASSERT_EQ(checking.status, 0) << checking.out << checking.err;
        EXPECT_NE(link_line(checking.out).find(" -flto "), std::string::npos) << checking.out;
        if (!mark.empty()) {
            fs::remove(state / mark);
        }
        ASSERT_TRUE(fs::exists(state / "check")) << "no check ran";
        const pid_t check = static_cast<pid_t>(std::stol(read_file(state / "check")));
        EXPECT_TRUE(wait_until_gone(check, k_idle_patience));
        // It ran on idle processors only (SCHED_IDLE).
        EXPECT_EQ(read_file(state / "policy"), "5\n");
        fs::remove(state / "check");
        const auto kept = [&cache] {
            const fs::path folder = board_part(cache) / "partitions";
            const std::vector<fs::path> entries = fs::is_directory(folder)
                                                      ? std::vector<fs::path>(fs::directory_iterator(folder), {})
                                                      : std::vector<fs::path>{};
            return entries.size() == 1 ? read_file(entries.front()) : fmt::format("{} entries", entries.size());
        };
        EXPECT_EQ(kept(), verdict);
        // The next change by hand follows what was kept, and checks nothing.
        std::ofstream(folder / (label + ".ino"), std::ios::app) << "int changed = 1;\n";
        const ToolResult changed = compile(folder, build, verbose);
        ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
        EXPECT_EQ(link_line(changed.out).find(" -flto=4 ") != std::string::npos, verdict == "same") << changed.out;
        EXPECT_FALSE(fs::exists(state / "check"));
        if (verdict == "stopped") {
            std::ofstream(folder / (label + ".ino"), std::ios::app) << "int answered = 1;\n";
            auto child = start_answering(compile_arguments(folder, build, verbose));
            EXPECT_EQ(read_answer(child).status, 0);
            ASSERT_TRUE(child.wait().has_value());
            EXPECT_EQ(kept(), "same");
            std::ofstream(folder / (label + ".ino"), std::ios::app) << "int by_hand = 1;\n";
            const ToolResult after = compile(folder, build, verbose);
            ASSERT_EQ(after.status, 0) << after.out << after.err;
            EXPECT_NE(link_line(after.out).find(" -flto=4 "), std::string::npos) << after.out;
            fs::remove(state / "check");
        }
        std::vector<std::string> alone_arguments = verbose;
        alone_arguments.insert(alone_arguments.end(), {"--jobs", "1"});
        const fs::path alone = m_temp / ("alone-" + label);
        const ToolResult clean = compile(folder, alone, alone_arguments);
        ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
        EXPECT_TRUE(firmware(build, label) == firmware(alone, label));
    }
}

// The scheduling policy of a process as /proc shows it (SCHED_IDLE is 5); none once it is gone.
std::optional<int> scheduling_policy(pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    // The state is field 3 and the policy field 41.
    for (int number = 3; number <= 41; ++number) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    return std::stoi(field);
}

TEST_F(CliCompile, TheFirstChangeAnswersWithTheRecipesLinkAndChecksThePartitionsAfterItsAnswer) {
    // For a caller that takes the answer line, the first change of a program of several partitions links
    // once in the recipe's form and answers; the link with the job count runs after the answer, at idle
    // priority, while its caller owns the process, and keeps its verdict for the next change. Ended before
    // its end, as the next compile in the folder ends it, no process of it remains and no verdict is kept:
    // the next change links in the recipe's form and checks again. No check leaves its outputs' folder.
    const fs::path state = m_temp / "state";
    platform::process::AnsweredChildren owner;
    const fs::path tools = scripted_toolchain(
        m_temp / "held-tools", state,
        // The check's link, as our CLI starts it (its outputs in a folder of its own), waits to be let go.
        // Its folder is written before its id: the test may end the check as soon as it reads the id.
        "case \" $* \" in\n*/partitions/.check-*) if [ \"$(cat /proc/$PPID/comm)\" = arduino-cli ]; then\n"
        "  for a; do case \"$a\" in *.elf) dirname \"$a\" >> \"$S/folders\" ;; esac; done; echo $$ >> \"$S/checks\"\n"
        "  read go < \"$S/go\"\nfi ;;\nesac");
    const fs::path folder = sketch("large", "");
    write_large_program(folder);
    const fs::path build = m_temp / "build";
    const std::vector<std::string> verbose{"--build-property", "compiler.path=" + tools.string() + "/",
                                           "--verbose"};
    ASSERT_EQ(::mkfifo((state / "go").c_str(), 0600), 0);
    const ToolResult first = compile(folder, build, verbose);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const auto start_change = [&](std::string_view change) {
        std::ofstream(folder / "large.ino", std::ios::app) << change;
        return start_answering(compile_arguments(folder, build, verbose));
    };
    ProcessSweeper sweeper;
    for (const std::string_view ending : {"ended by the next compile", "left to finish"}) {
        SCOPED_TRACE(ending);
        auto changed = start_change(fmt::format("int change_{} = 1;\n", ending.size()));
        const Answer answer = read_answer(changed);
        ASSERT_EQ(answer.status, 0) << answer.out;
        EXPECT_NE(link_line(answer.out).find(" -flto "), std::string::npos) << answer.out;
        EXPECT_NE(answer.out.find("Sketch uses "), std::string::npos) << answer.out;
        // The check runs now, after the answer, in the process its caller still owns.
        const std::vector<pid_t> checks =
            wait_for_pids(state / "checks", ending == "left to finish" ? 2 : 1, k_idle_patience);
        ASSERT_FALSE(checks.empty());
        const pid_t check = checks.back();
        sweeper.add({check});
        EXPECT_EQ(scheduling_policy(check), SCHED_IDLE);
        EXPECT_TRUE(process_alive(static_cast<pid_t>(changed.pid())));
        const pid_t cli = static_cast<pid_t>(changed.pid());
        owner.keep(build.string(), std::move(changed));
        if (ending == "left to finish") {
            std::ofstream(state / "go") << "go\n";
            EXPECT_TRUE(wait_until_gone(cli));
        } else {
            owner.end(build.string());
            EXPECT_TRUE(wait_until_gone(check, k_idle_patience));
            EXPECT_FALSE(platform::process::process_entry(cli).has_value());
            EXPECT_TRUE(descendants_of(cli).empty());
        }
    }
    // The verdict of the check that finished: the next change runs the partitions side by side.
    std::ofstream(folder / "large.ino", std::ios::app) << "int last = 1;\n";
    auto last_run = start_answering(compile_arguments(folder, build, verbose));
    const Answer last_answer = read_answer(last_run);
    ASSERT_TRUE(last_run.wait().has_value());
    const ToolResult last{last_answer.status.value_or(-1), last_answer.out, last_answer.err};
    ASSERT_EQ(last.status, 0) << last.out << last.err;
    EXPECT_NE(link_line(last.out).find(" -flto=4 "), std::string::npos) << last.out;
    EXPECT_EQ(lines_of(read_file(state / "checks")).size(), 2U) << "the last link was no check";
    // Every check's outputs went with it, the one its end stopped too: at the latest as a later check began.
    const std::vector<std::string> outputs = lines_of(read_file(state / "folders"));
    EXPECT_EQ(outputs.size(), 2U);
    for (const std::string& outputs_folder : outputs) {
        EXPECT_FALSE(fs::exists(outputs_folder)) << outputs_folder;
    }
}

TEST_F(CliCompile, TheCoreCompiledBesideTheDiscoveryGivesTheFilesOfAnOrderedBuild) {
    // A prebuild hook holds the core's compiles until the discovery and the prototypes are done, the
    // order the compiles ran in before they overlapped: in the same build folder both orders leave the
    // same bytes and run the same commands.
    const fs::path libraries = m_temp / "user" / "libraries";
    write_text(libraries / "Meter" / "library.properties", "name=Meter\nversion=1.0.0\narchitectures=*\n");
    write_text(libraries / "Meter" / "src" / "Meter.h", "#include <Arduino.h>\nint meter_read(int pin);\n");
    write_text(libraries / "Meter" / "src" / "Meter.cpp",
               "#include \"Meter.h\"\n#include \"detail/scale.h\"\n"
               "int meter_read(int pin) { return meter_scale(analogRead(pin)); }\n");
    write_text(libraries / "Meter" / "src" / "detail" / "scale.h", "int meter_scale(int raw);\n");
    write_text(libraries / "Meter" / "src" / "detail" / "scale.cpp", "int meter_scale(int raw) { return raw / 4; }\n");
    const std::vector<std::pair<std::string_view, std::string>> sketches{
        {"blink", "void setup() { pinMode(13, OUTPUT); }\n"
                  "void loop() { digitalWrite(13, !digitalRead(13)); delay(500); }\n"},
        {"core_libraries",
         "#include <Wire.h>\n#include <SPI.h>\n#include <SoftwareSerial.h>\n#include <EEPROM.h>\n"
         "SoftwareSerial other(10, 11);\nvoid setup() { Wire.begin(); SPI.begin(); other.begin(9600); }\n"
         "void loop() { Wire.write(EEPROM.read(0)); other.println(SPI.transfer(0x42)); }\n"},
        {"library_files", "#include <Meter.h>\n#include \"report.h\"\n"
                          "void setup() { Serial.begin(9600); }\nvoid loop() { report(meter_read(A0)); }\n"},
    };
    for (const auto& [name, code] : sketches) {
        SCOPED_TRACE(name);
        const fs::path folder = sketch(name, code);
        if (name == "library_files") {
            write_text(folder / "report.h", "void report(int value);\n");
            write_text(folder / "report.cpp", "#include <Arduino.h>\n#include \"report.h\"\n"
                                              "void report(int value) { Serial.println(value); }\n");
            write_text(folder / "tab.ino", "void unused_tab() { report(1); }\n");
        }
        // Each build compiles the core and discovers on its own, with a cache of its own.
        const fs::path build = m_temp / "same-folder";
        fs::remove_all(m_temp / "cache");
        const std::string hook = "recipe.hooks.sketch.prebuild.1.pattern=/bin/true";
        const ToolResult ordered = compile(folder, build, {"--verbose", "--build-property", hook});
        ASSERT_EQ(ordered.status, 0) << ordered.out << ordered.err;
        std::map<std::string, std::string> ordered_files = firmware(build, name);
        const std::string elf = std::string(name) + ".ino.elf";
        ordered_files[elf] = without_ltrans_names(read_file(build / elf));
        for (const char* document : {"compile_commands.json", "includes.cache"}) {
            ordered_files[document] = read_file(build / document);
        }
        fs::remove_all(build);
        fs::remove_all(m_temp / "cache");

        const ToolResult overlapped = compile(folder, build, {"--verbose"});
        ASSERT_EQ(overlapped.status, 0) << overlapped.out << overlapped.err;
        std::map<std::string, std::string> overlapped_files = firmware(build, name);
        overlapped_files[elf] = without_ltrans_names(read_file(build / elf));
        for (const char* document : {"compile_commands.json", "includes.cache"}) {
            overlapped_files[document] = read_file(build / document);
        }
        fs::remove_all(build);
        for (const auto& [file, bytes] : ordered_files) {
            EXPECT_NE(bytes, "missing") << file;
            EXPECT_TRUE(overlapped_files[file] == bytes) << file;
        }
        std::vector<std::string> ordered_lines = sorted_lines(ordered.out);
        std::erase(ordered_lines, "/bin/true");
        EXPECT_EQ(sorted_lines(overlapped.out), ordered_lines);
    }
}

// Verbose output heads every stage's lines with the stage's header, printed once, though the core
// compiles from the start and the libraries beside the prototypes: a fresh build and one that finds
// everything compiled.
TEST_F(CliCompile, EachStageHeaderComesBeforeEveryLineOfItsStage) {
    const fs::path libraries = m_temp / "user" / "libraries";
    write_text(libraries / "Meter" / "library.properties", "name=Meter\nversion=1.0.0\narchitectures=*\n");
    write_text(libraries / "Meter" / "src" / "Meter.h", "int meter_read(int pin);\n");
    write_text(libraries / "Meter" / "src" / "Meter.cpp",
               "#include <Arduino.h>\n#include \"Meter.h\"\nint meter_read(int pin) { return analogRead(pin); }\n");
    const fs::path folder = sketch("headed", "#include <Meter.h>\n#include <Wire.h>\n"
                                             "void setup() { Wire.begin(); Serial.begin(9600); }\n"
                                             "void loop() { Serial.println(meter_read(A0)); }\n");
    write_text(folder / "report.cpp", "#include <Arduino.h>\nvoid report(int value) { Serial.println(value); }\n");
    const std::vector<std::string_view> headers{
        "Detecting libraries used...", "Generating function prototypes...", "Compiling sketch...",
        "Compiling libraries...",      "Compiling library \"Meter\"",       "Compiling library \"Wire\"",
        "Compiling core...",           "Linking everything together..."};
    // The header a line of a stage's object belongs under; none for other lines.
    const auto header_of = [&](const std::string& line) -> std::optional<std::string_view> {
        const bool compile = line.find(" -c ") != std::string::npos && line.find(" -E ") == std::string::npos;
        const bool reuse = line.starts_with("Using previously compiled file: ") ||
                           line.starts_with("Using precompiled core: ");
        if (!compile && !reuse) {
            const bool discovery = line.find(" -E ") != std::string::npos ||
                                   line.starts_with("Using cached library dependencies for file: ");
            return discovery ? std::optional(headers[0]) : std::nullopt;
        }
        // The object a compile writes or the file a reuse names.
        const std::string object = compile ? line.substr(line.rfind(" -o ")) : line.substr(line.find(": "));
        for (const auto& [part, header] : {std::pair{"/libraries/Meter/", headers[4]},
                                           std::pair{"/libraries/Wire/", headers[5]},
                                           std::pair{"/sketch/", headers[2]}, std::pair{"/core", headers[6]}}) {
            if (object.find(part) != std::string::npos) {
                return header;
            }
        }
        return std::nullopt;
    };
    for (const std::string_view build : {"fresh", "again"}) {
        SCOPED_TRACE(build);
        const ToolResult result = compile(folder, m_temp / "build", {"--verbose"});
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        const std::vector<std::string> lines = lines_of(result.out);
        std::map<std::string_view, std::size_t> at;
        for (const std::string_view header : headers) {
            // A build that finds its unit and firmware current writes no prototypes and links nothing.
            const bool skipped = build == "again" && (header == headers[1] || header == headers[7]);
            EXPECT_EQ(std::ranges::count(lines, header), skipped ? 0 : 1) << header << "\n" << result.out;
            at[header] = std::ranges::find(lines, header) - lines.begin();
        }
        EXPECT_LT(at[headers[3]], at[headers[4]]) << result.out;
        std::size_t headed = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (const auto header = header_of(lines[i])) {
                ++headed;
                EXPECT_LT(at[*header], i) << lines[i] << "\n" << result.out;
            }
        }
        EXPECT_GT(headed, 8U) << result.out;
        const auto link = std::ranges::find_if(lines, [](const std::string& line) {
            return line.find("headed.ino.elf") != std::string::npos && line.find(" -o ") != std::string::npos;
        });
        if (build == "fresh") {
            ASSERT_NE(link, lines.end()) << result.out;
            EXPECT_LT(at[headers[7]], static_cast<std::size_t>(link - lines.begin())) << result.out;
        }
    }
}

TEST_F(CliCompile, PrebuildHooksComeBeforeEveryCompileAndPostbuildHooksBeforeTheArchive) {
    // The core's C files need the header a prebuild hook of each stage makes; a postbuild hook runs after
    // the last compile and before the archive.
    const fs::path folder = sketch("hooked", "void setup() { pinMode(13, OUTPUT); }\nvoid loop() {}\n");
    for (const std::string_view stage : {"sketch", "libraries", "core"}) {
        SCOPED_TRACE(stage);
        const fs::path build = m_temp / fmt::format("hooked-{}", stage);
        fs::remove_all(m_temp / "cache");
        const ToolResult built = compile(
            folder, build,
            {"--verbose", "--build-property",
             fmt::format("recipe.hooks.{}.prebuild.1.pattern=/usr/bin/touch {{build.path}}/hooked.h", stage),
             "--build-property", "compiler.c.extra_flags=-include {build.path}/hooked.h", "--build-property",
             fmt::format("recipe.hooks.{}.postbuild.1.pattern=/usr/bin/touch {{build.path}}/postbuilt", stage)});
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        const std::size_t prebuild = built.out.find("/usr/bin/touch " + (build / "hooked.h").string() + "\n");
        const std::size_t hook = built.out.find("/usr/bin/touch " + (build / "postbuilt").string() + "\n");
        ASSERT_NE(prebuild, std::string::npos) << built.out;
        ASSERT_NE(hook, std::string::npos) << built.out;
        for (const std::string& line : object_compiles(built.out)) {
            EXPECT_GT(built.out.find(line), prebuild) << line;
            EXPECT_LT(built.out.find(line), hook) << line;
        }
        const std::size_t archive = built.out.find((build / "core" / "core.a").string());
        EXPECT_GT(archive, hook) << built.out;
        EXPECT_NE(archive, std::string::npos) << built.out;
    }
}

TEST_F(CliCompile, LibraryCompilesRunWhileThePrototypesAreGenerated) {
    // ctags waits for a compile of the sketch's library to start: it starts once the discovery has found
    // the library, without waiting for the prototypes. The firmware is that of an unscripted build.
    const fs::path state = m_temp / "state";
    const fs::path tools = scripted_toolchain(
        m_temp / "marking-tools", state,
        "case \" $* \" in\n*\" -E \"*) ;;\n*/libraries/Wire/*) : > \"$S/library-compile\" ;;\nesac");
    const fs::path ctags = m_temp / "waiting-ctags";
    write_text(ctags, fmt::format("#!/bin/sh\nS='{}'\ni=0\n"
                                  "while [ ! -e \"$S/library-compile\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                  "[ -e \"$S/library-compile\" ] && echo met >> \"$S/ctags-runs\" || echo alone >> \"$S/ctags-runs\"\n"
                                  "exec arduino-ctags \"$@\"\n",
                                  state.string()));
    fs::permissions(ctags, fs::perms::owner_all);
    const fs::path folder =
        sketch("wired", "#include <Wire.h>\nvoid setup() { Wire.begin(); }\nvoid loop() { Wire.write(1); }\n");
    const ToolResult built =
        compile(folder, m_temp / "beside",
                {"--build-property", "compiler.path=" + tools.string() + "/", "--build-property",
                 "tools.ctags.cmd.path=" + ctags.string()});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const std::string runs = read_file(state / "ctags-runs");
    EXPECT_NE(runs.find("met"), std::string::npos) << runs;
    EXPECT_EQ(runs.find("alone"), std::string::npos) << runs;
    ASSERT_EQ(compile(folder, m_temp / "plain").status, 0);
    EXPECT_TRUE(firmware(m_temp / "beside", "wired") == firmware(m_temp / "plain", "wired"));
}

TEST_F(CliCompile, AMissingHeaderStopsTheCoreCompilesAlreadyRunning) {
    // The core's compiles hang until stopped, and the sketch's preprocessor run waits for the first of
    // them to start: the header is found missing while they run. The build fails as one that never
    // started them, leaves none running and gives the cache no core.
    const fs::path state = m_temp / "state";
    const fs::path tools = scripted_toolchain(
        m_temp / "hanging-tools", state,
        "case \" $* \" in\n"
        "*\" -E \"*.merged*) i=0; while [ ! -e \"$S/core-started\" ] && [ $i -lt 600 ]; do sleep 0.1; "
        "i=$((i+1)); done ;;\n"
        "*\" -c \"*/cores/arduino/*) echo $$ >> \"$S/core-pids\"; : > \"$S/core-started\"; exec sleep 1000 ;;\n"
        "esac");
    const fs::path folder =
        sketch("unfound", "#include <NoSuchLibrary.h>\nvoid setup() {}\nvoid loop() {}\n");
    const ToolResult reference = compile(folder, m_temp / "reference");
    const ToolResult failed =
        compile(folder, m_temp / "stopped", {"--build-property", "compiler.path=" + tools.string() + "/"});
    std::vector<int> left;
    for (const std::string& line : sorted_lines(fs::exists(state / "core-pids") ? read_file(state / "core-pids") : "")) {
        const int pid = std::stoi(line);
        // The number of a compile that ended may name another test's process by now.
        const std::string sleeping("sleep\0001000", 10);
        if (testing::process_alive(pid) && testing::command_line_of(pid).starts_with(sleeping)) {
            left.push_back(pid);
            ::kill(pid, SIGKILL);
        }
    }
    EXPECT_TRUE(fs::exists(state / "core-started"));
    EXPECT_TRUE(left.empty()) << left.size() << " core compiles still run";
    EXPECT_EQ(failed.status, reference.status);
    EXPECT_NE(reference.status, 0);
    EXPECT_EQ(with_build_named(failed.err, m_temp / "stopped"), with_build_named(reference.err, m_temp / "reference"));
    EXPECT_NE(failed.err.find("NoSuchLibrary.h: No such file or directory"), std::string::npos) << failed.err;
    EXPECT_FALSE(has_cached_core(m_temp / "cache"));
}

TEST_F(CliCompile, ACoreCompileFailingDuringTheDiscoveryEndsTheBuildWithItsError) {
    // The sketch's preprocessor run waits for the core's compile to fail and then far longer: only a
    // build that stops its discovery at that failure never sees the wait end.
    const fs::path state = m_temp / "state";
    const fs::path tools = scripted_toolchain(
        m_temp / "failing-tools", state,
        "case \" $* \" in\n"
        "*\" -E \"*.merged*) i=0; while [ ! -e \"$S/core-failed\" ] && [ $i -lt 600 ]; do sleep 0.1; "
        "i=$((i+1)); done; sleep 60; : > \"$S/discovery-outlived\" ;;\n"
        "*\" -c \"*/cores/arduino/WString.cpp*) echo 'WString.cpp: the core compile failed' >&2; "
        ": > \"$S/core-failed\"; exit 1 ;;\n"
        "esac");
    const fs::path folder = sketch("corefail", "void setup() {}\nvoid loop() {}\n");
    const ToolResult failed =
        compile(folder, m_temp / "build", {"--build-property", "compiler.path=" + tools.string() + "/"});
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_NE(failed.err.find("WString.cpp: the core compile failed"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("exit status 1"), std::string::npos) << failed.err;
    EXPECT_TRUE(fs::exists(state / "core-failed"));
    EXPECT_FALSE(fs::exists(state / "discovery-outlived"));
    EXPECT_FALSE(has_cached_core(m_temp / "cache"));
}

// A FIFO, a socket or a device where a build looks gets its verdict at once: never a wait on it.
TEST_F(CliCompile, ASpecialFileInTheSketchALibraryOrTheCoreGetsAVerdictWithoutAWait) {
    const fs::path libraries = m_temp / "user" / "libraries";
    write_text(libraries / "Alpha" / "library.properties", "name=Alpha\nversion=1.0.0\narchitectures=*\n");
    write_text(libraries / "Alpha" / "src" / "Alpha.h", "int alpha();\n");
    write_text(libraries / "Alpha" / "src" / "Alpha.cpp", "#include \"Alpha.h\"\nint alpha() { return 1; }\n");
    const fs::path folder = sketch("special", "#include <Alpha.h>\nvoid setup() { alpha(); }\nvoid loop() {}\n");
    fs::copy(avr_fixture_root() / "packages" / "arduino" / "hardware" / "avr", m_temp / "platform",
             fs::copy_options::recursive);
    const fs::path core = fs::directory_iterator(m_temp / "platform")->path() / "cores" / "arduino";
    const std::vector<std::string> options{"--build-property", "build.core.path=" + core.string()};
    const struct {
        const char* name;
        fs::path folder;
    } rows[] = {{"the sketch", folder}, {"a library", libraries / "Alpha" / "src"}, {"the core", core}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SpecialFiles special(row.folder);
        ToolResult result;
        ends_without_a_wait(special, "the compile", [&] { result = compile(folder, m_temp / "build", options); });
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        fs::remove_all(m_temp / "build");
    }
}

TEST_F(CliCompile, EachStagesCompilesWaitForItsPrebuildHook) {
    // The compiles of a stage fail unless its prebuild hook has left its mark; the sketch's compile is
    // the one that could start ahead of the prototypes.
    const fs::path folder =
        sketch("hooked", "#include <Wire.h>\nvoid setup() { Wire.begin(); }\nvoid loop() { Wire.write(1); }\n");
    const std::vector<std::pair<std::string_view, std::string_view>> stages{
        {"sketch", "*/sketch/hooked.ino.cpp\" \"*"}, {"libraries", "*/libraries/Wire/*.o\" \"*"},
        {"core", "*/core/*.o\" \"*"}};
    for (const auto& [stage, compiles] : stages) {
        SCOPED_TRACE(stage);
        fs::remove_all(m_temp / "cache");
        const fs::path state = m_temp / fmt::format("state-{}", stage);
        const fs::path tools = scripted_toolchain(
            m_temp / fmt::format("tools-{}", stage), state,
            fmt::format("case \" $* \" in\n*\" -E \"*) ;;\n{}) [ -e \"$S/hooked\" ] || "
                        "{{ echo 'compiled before the hook' >&2; exit 1; }} ;;\nesac",
                        compiles));
        const ToolResult built = compile(
            folder, m_temp / fmt::format("build-{}", stage),
            {"--build-property", "compiler.path=" + tools.string() + "/", "--build-property",
             fmt::format("recipe.hooks.{}.prebuild.1.pattern=/usr/bin/touch {}", stage, (state / "hooked").string())});
        EXPECT_EQ(built.status, 0) << built.out << built.err;
        EXPECT_EQ(built.err.find("compiled before the hook"), std::string::npos) << built.err;
    }
}

}  // namespace
}  // namespace zarn::testing::cli_compile
