/*
 * Runs a CLI command as a registered child and collects its output and exit status. The calling
 * thread waits for the child while two reader threads drain the pipes, and the results are judged
 * only once the child has ended and the readers are joined. A non-zero exit code is still a
 * successful result here; errors stand for a refused start, a failed spawn, wait or read, or a
 * reader that ended abnormally.
 */
#include "arduino_client/streaming/streaming_runner.hpp"

#include <optional>
#include <thread>
#include <utility>

#include "arduino_client/streaming/cli_invocation.hpp"
#include "engine/processes/shutdown_texts.hpp"

namespace zarn::arduino_client::streaming {

namespace {

namespace processes = engine::processes;
using platform::process::StreamMode;

// One stream read on its own thread. An exception escaping the read ends the reader abnormally, which
// the run reports as a panicked reader rather than a read error.
class StreamReader {
public:
    // The thread writes to `m_outcome` through `this`, so the object can't be copied and must stay
    // alive until the thread is joined.
    StreamReader(platform::fs::Fd pipe, std::size_t budget)
        : m_thread([this, pipe = std::move(pipe), budget]() mutable {
              try {
                  m_outcome = processes::read_process_output_truncated(std::move(pipe), budget);
              } catch (...) {
                  m_outcome.reset();
              }
          }) {}
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;
    // Covers the early returns: when the run leaves before calling join() on a reader, its thread
    // is still joined here. Destroying a joinable std::thread would end the program.
    ~StreamReader() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // The capture, a read error, or nothing when the reader ended abnormally.
    std::optional<Result<std::string>> join() {
        // Joining first makes the thread's write to `m_outcome` visible here. Call this once only,
        // since a second join of the same thread throws.
        m_thread.join();
        return std::move(m_outcome);
    }

private:
    // Must stay declared before `m_thread`: members are initialized in this order, and the thread
    // may write the outcome as soon as it starts.
    std::optional<Result<std::string>> m_outcome;
    std::thread m_thread;
};

}  // namespace

std::uint32_t exit_code_of(const platform::process::ExitStatus& status) {
    // Changes only the type; the value of `code` is passed on as it stands.
    return static_cast<std::uint32_t>(status.code);
}

Result<CliRunOutput> run_arduino_cli_streaming(const std::shared_ptr<processes::InstallState>& state,
                                               CliRun run) {
    // Checked before the spawn, so a run asked for during shutdown starts no process.
    if (state->shutting_down.load()) {
        return fail(std::string(processes::k_shutdown_in_progress));
    }
    run.command.stdout_mode = StreamMode::pipe;
    run.command.stderr_mode = StreamMode::pipe;
    auto started =
        ZARN_TRY(processes::spawn_registered_install_process(state, run.command, run.label, run.kind));
    auto pipes = processes::take_install_process_pipes(started);
    if (!pipes) {
        return fail("Failed to capture {} for {}", pipes.error(), run.label);
    }

    // Declared after the registration holder: the readers are joined before the entry goes.
    StreamReader stdout_reader(std::move(pipes->standard_output), run.stdout_budget);
    // Both streams need their own reader. If one were read after the other, a child that filled
    // the unread pipe would block and never end.
    StreamReader stderr_reader(std::move(pipes->standard_error), run.stderr_budget);

    std::optional<Error> wait_failure;
    platform::process::ExitStatus exit_status;
    if (auto status = started.child.wait()) {
        exit_status = *status;
    } else {
        // Killing the child lets its pipes close, so the readers can finish and the joins below
        // return. The second wait collects the child, and the first wait's error is the one kept.
        processes::kill_registered_install_process(started.registration);
        (void)started.child.wait();
        wait_failure = Error{fmt::format("Failed to wait for {}: {}", run.label, status.error().message)};
    }

    // The order of these checks decides which failure is reported: an abnormal reader first, then
    // the failed wait, then a read error on standard output before one on standard error.
    auto stdout_outcome = stdout_reader.join();
    if (!stdout_outcome) {
        return fail("stdout reader panicked for {}", run.label);
    }
    auto stderr_outcome = stderr_reader.join();
    if (!stderr_outcome) {
        return fail("stderr reader panicked for {}", run.label);
    }
    if (wait_failure) {
        return std::unexpected(std::move(*wait_failure));
    }
    if (!*stdout_outcome) {
        return fail("Failed to read stdout for {}: {}", run.label, stdout_outcome->error().message);
    }
    if (!*stderr_outcome) {
        return fail("Failed to read stderr for {}: {}", run.label, stderr_outcome->error().message);
    }
    return CliRunOutput{std::move(**stdout_outcome), std::move(**stderr_outcome), exit_code_of(exit_status),
                        exit_status};
}

Result<CliRunOutput> board_details_task(const std::filesystem::path& cli, const std::filesystem::path& config,
                                        std::string_view fqbn,
                                        const std::shared_ptr<processes::InstallState>& state) {
    // The budgets and the registry kind keep their defaults; the label appears only in failure
    // texts.
    CliRun run{cli_command(cli, config, {"board", "details", "-b", std::string(fqbn), "--format", "json"}),
               "arduino-cli board details"};
    return run_arduino_cli_streaming(state, std::move(run));
}

}  // namespace zarn::arduino_client::streaming
