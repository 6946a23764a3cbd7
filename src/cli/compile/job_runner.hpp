#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/build_cancel.hpp"

namespace zarn::cli::compile {

enum class Verbosity { quiet, verbose };
// Printed as it comes, or kept for a result document that reports it after the build.
enum class ConsoleOutput { print, capture };

// The lines that head a stage's lines in verbose output: the stage's header and, for one library, its
// own line after it. Stages overlap, so each line is printed once, just before the first line under it.
using Heading = std::vector<std::string>;

// A command with the heading of its stage.
struct HeadedCommand {
    Heading heading;
    std::vector<std::string> arguments;
};

// The compile's console: whole lines and whole tool outputs, never interleaved between threads.
class BuildConsole {
public:
    explicit BuildConsole(Verbosity verbosity, ConsoleOutput output = ConsoleOutput::print)
        : m_verbosity(verbosity), m_output(output) {}

    bool verbose() const { return m_verbosity == Verbosity::verbose; }
    void line(std::string_view text);
    void verbose_line(std::string_view text);
    // `text` under `heading`, after the heading's lines that were not printed yet (verbose only).
    void verbose_line(const Heading& heading, std::string_view text);
    // The heading's lines that were not printed yet (verbose only): a stage that ran no command.
    void head(const Heading& heading);
    // A tool's output as it printed it: standard output first, then standard error.
    void tool_output(std::string_view stdout_text, std::string_view stderr_text);
    // What a capturing console kept of standard output and standard error.
    std::string captured_out() const;
    std::string captured_err() const;

private:
    void write(std::string& captured, std::FILE* stream, std::string_view text);
    void write_heading(const Heading& heading);

    Verbosity m_verbosity;
    ConsoleOutput m_output;
    std::string m_out;
    std::string m_err;
    std::set<std::string, std::less<>> m_headed;
    mutable std::mutex m_mutex;
};

struct ToolRun {
    int status = 0;
    std::string stdout_text;
    std::string stderr_text;
};

// Whether a tool's run is one the build waits for, or work that should take only processors left idle.
enum class ToolPriority { normal, idle };

// Runs a program from its argument vector (no shell) in `directory` and captures both streams. With a
// `context`, cancelling it ends the program. A program that the tool CPU-time limit ended is an error.
Result<ToolRun> run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                         const engine::build_services::BuildContext& context = nullptr,
                         ToolPriority priority = ToolPriority::normal);

// Shows the output of a tool's run and fails with "exit status N".
Result<ToolRun> report_output(ToolRun run, BuildConsole& console);

// Runs a tool of the build of `context`, shows the command under its heading (verbose) and reports its run.
Result<ToolRun> run_reported(const Heading& heading, const std::vector<std::string>& arguments,
                             const std::filesystem::path& directory, BuildConsole& console,
                             const engine::build_services::BuildContext& context);

// Which of the runs that wait for a slot gets the next one: those on the build's way to the link
// (discovery, the sketch, its libraries) before the core's, which has time to catch up.
enum class JobPriority { foreground, background };

// The build's --jobs, shared by every compile and preprocessor run of the steps that overlap. Until
// `open_to_background`, the background leaves two slots to the foreground (the sketch's compile ahead
// and the discovery's next run), so that the discovery never waits for a whole compile.
class JobSlots {
public:
    explicit JobSlots(unsigned count)
        : m_count(std::max(count, 1U)), m_free(m_count), m_background_limit(std::max(m_count, 3U) - 2) {}
    JobSlots(const JobSlots&) = delete;
    JobSlots& operator=(const JobSlots&) = delete;

    // The foreground's runs that a slot waits for are few from now on: the background may take any slot
    // they leave.
    void open_to_background();

    // One slot held until its end.
    class Slot {
    public:
        Slot(JobSlots& slots, JobPriority priority);
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

    private:
        JobSlots& m_slots;
        JobPriority m_priority;
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    unsigned m_count;
    unsigned m_free;
    unsigned m_background_limit;
    unsigned m_background_held = 0;
    unsigned m_foreground_waiting = 0;
};

// Runs the commands with at most `jobs` at a time, each in a slot of `slots` when given; after a failure
// no new command starts and the first failure is returned once the running ones ended.
Result<void> run_parallel(const std::vector<HeadedCommand>& commands, unsigned jobs,
                          const std::filesystem::path& directory, BuildConsole& console,
                          const engine::build_services::BuildContext& context, JobSlots* slots = nullptr,
                          JobPriority priority = JobPriority::foreground);

}  // namespace zarn::cli::compile
