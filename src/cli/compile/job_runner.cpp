/*
 * Runs a build's tools as child processes, one alone or several at once, and puts their output on
 * a shared console. A parallel run shares its command list among worker threads; each takes a job
 * slot when slots are given, shows the command in verbose mode, waits for the tool and then
 * reports its output. The console is locked for one call, not for a whole job, so parallel jobs
 * may alternate but the output of one tool stays together. The first failure keeps further
 * commands from being taken, while those under way finish.
 */
#include "cli/compile/job_runner.hpp"

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "engine/platform_config/recipe_arguments.hpp"
#include "platform/process/tool_limits.hpp"

namespace zarn::cli::compile {

namespace platform_config = engine::platform_config;

// Takes no lock itself: the callers hold the console's mutex.
void BuildConsole::write(std::string& captured, std::FILE* stream, std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (m_output == ConsoleOutput::capture) {
        captured.append(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    // Flushed at once, so that text on stdout and stderr appears in the order it was written.
    std::fflush(stream);
}

void BuildConsole::line(std::string_view text) {
    const std::lock_guard lock(m_mutex);
    write(m_out, stdout, fmt::format("{}\n", text));
}

void BuildConsole::verbose_line(std::string_view text) {
    if (verbose()) {
        line(text);
    }
}

void BuildConsole::write_heading(const Heading& heading) {
    for (const std::string& text : heading) {
        // The insertion succeeds only for a text not seen before, so jobs that share a heading
        // print it once.
        if (m_headed.insert(text).second) {
            write(m_out, stdout, fmt::format("{}\n", text));
        }
    }
}

void BuildConsole::verbose_line(const Heading& heading, std::string_view text) {
    if (verbose()) {
        // One lock over both writes keeps another job's output from coming between the heading and
        // its line.
        const std::lock_guard lock(m_mutex);
        write_heading(heading);
        write(m_out, stdout, fmt::format("{}\n", text));
    }
}

void BuildConsole::head(const Heading& heading) {
    if (verbose()) {
        const std::lock_guard lock(m_mutex);
        write_heading(heading);
    }
}

void BuildConsole::tool_output(std::string_view stdout_text, std::string_view stderr_text) {
    const std::lock_guard lock(m_mutex);
    write(m_out, stdout, stdout_text);
    write(m_err, stderr, stderr_text);
}

std::string BuildConsole::captured_out() const {
    // The copy is made under the lock because jobs may still be appending.
    const std::lock_guard lock(m_mutex);
    return m_out;
}

std::string BuildConsole::captured_err() const {
    const std::lock_guard lock(m_mutex);
    return m_err;
}

// A nonzero exit status is no error here: it comes back in the `ToolRun` for the caller to judge.
// Errors are an empty command, a tool that could not be run and a limit reported for its status.
Result<ToolRun> run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                         const engine::build_services::BuildContext& context, ToolPriority priority) {
    if (arguments.empty()) {
        return fail("empty command");
    }
    platform::process::ProcessCommand command = platform::process::make_command(
        arguments.front(), std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    command.working_directory = directory;
    command.idle_priority = priority == ToolPriority::idle;
    auto output = engine::build_services::run_managed_subprocess(command, context);
    if (!output) {
        return fail(fmt::format("{}: {}", arguments.front(), output.error().message));
    }
    if (auto limit = platform::process::tool_limit_error(arguments.front(), output->status)) {
        return fail(std::move(*limit));
    }
    return ToolRun{output->status, std::move(output->stdout_bytes), std::move(output->stderr_bytes)};
}

Result<ToolRun> report_output(ToolRun run, BuildConsole& console) {
    // Printed before the status is judged, so a failing tool's messages are shown too.
    console.tool_output(run.stdout_text, run.stderr_text);
    if (run.status != 0) {
        return fail(fmt::format("exit status {}", run.status));
    }
    return run;
}

Result<ToolRun> run_reported(const Heading& heading, const std::vector<std::string>& arguments,
                             const std::filesystem::path& directory, BuildConsole& console,
                             const engine::build_services::BuildContext& context) {
    console.verbose_line(heading, platform_config::printable_command(arguments));
    return report_output(ZARN_TRY(run_tool(arguments, directory, context)), console);
}

void JobSlots::open_to_background() {
    {
        const std::lock_guard lock(m_mutex);
        m_background_limit = m_count;
    }
    // Without this, background jobs already waiting would not notice the higher limit until a slot
    // is freed.
    m_freed.notify_all();
}

JobSlots::Slot::Slot(JobSlots& slots, JobPriority priority) : m_slots(slots), m_priority(priority) {
    std::unique_lock lock(slots.m_mutex);
    if (priority == JobPriority::foreground) {
        // Counting itself while it waits is what holds background jobs back.
        ++slots.m_foreground_waiting;
        slots.m_freed.wait(lock, [&slots] { return slots.m_free > 0; });
        --slots.m_foreground_waiting;
    } else {
        // A background job needs a free slot, no foreground job waiting and room under its own
        // limit: with a limit of 1 and one held, the next waits even if three slots are free.
        slots.m_freed.wait(lock, [&slots] {
            return slots.m_free > 0 && slots.m_foreground_waiting == 0 &&
                   slots.m_background_held < slots.m_background_limit;
        });
        ++slots.m_background_held;
    }
    --slots.m_free;
}

JobSlots::Slot::~Slot() {
    {
        const std::lock_guard lock(m_slots.m_mutex);
        ++m_slots.m_free;
        if (m_priority == JobPriority::background) {
            --m_slots.m_background_held;
        }
    }
    // Wakes all, as the waiters have different conditions: a single wake could go to a background
    // job that has to keep waiting while a foreground one could start.
    m_slots.m_freed.notify_all();
}

Result<void> run_parallel(const std::vector<HeadedCommand>& commands, unsigned jobs,
                          const std::filesystem::path& directory, BuildConsole& console,
                          const engine::build_services::BuildContext& context, JobSlots* slots,
                          JobPriority priority) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::optional<Error> first_error;
    const auto worker = [&] {
        // The flag is looked at only before a command is taken; a worker that already has one,
        // even if it still waits for a slot, runs it.
        while (!failed.load()) {
            // Hands each index to one worker, so no command runs twice.
            const std::size_t index = next.fetch_add(1);
            if (index >= commands.size()) {
                return;
            }
            // Taken before the command is shown, so a command appears when it starts and not while
            // it waits.
            std::optional<JobSlots::Slot> slot;
            if (slots) {
                slot.emplace(*slots, priority);
            }
            auto run = run_reported(commands[index].heading, commands[index].arguments, directory, console,
                                    context);
            slot.reset();
            if (!run) {
                const std::lock_guard lock(error_mutex);
                // Keeps the failure that came first in time, which need not be the first in the
                // list.
                if (!first_error) {
                    first_error = std::move(run.error());
                }
                failed.store(true);
            }
        }
    };
    // Zero jobs count as one, and there are no more workers than commands: 8 jobs for 3 commands
    // make 3 workers, two new threads and the caller.
    const std::size_t count = std::min<std::size_t>(std::max(jobs, 1U), commands.size());
    if (count > 0) {
        // The calling thread is one of the workers.
        std::vector<std::jthread> threads;
        threads.reserve(count - 1);
        for (std::size_t i = 1; i < count; ++i) {
            threads.emplace_back(worker);
        }
        worker();
    }
    // The threads were joined at the end of the block above, so the error can be read without its
    // mutex.
    if (first_error) {
        return std::unexpected(std::move(*first_error));
    }
    return {};
}

}  // namespace zarn::cli::compile
