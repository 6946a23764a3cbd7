#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"
#include "platform/process/process_tree.hpp"
#include "platform/process/wakeup.hpp"

namespace zarn::platform::process {

using fs::Fd;

enum class StreamMode { inherit, pipe, discard };

// Sets (value present) or removes (value absent) one variable of the child's environment.
struct EnvironmentEdit {
    std::string name;
    std::optional<std::string> value;
};

// Limits the child runs under (and passes on to its own children); an absent one stays as inherited.
// Past its CPU time the child gets SIGXCPU, and SIGKILL a few seconds later.
struct ResourceLimits {
    std::optional<std::uint64_t> address_space_bytes;
    std::optional<std::uint64_t> cpu_seconds;
};

// What to start. The program runs directly from its argument vector, never through a shell; a program
// without a slash is looked up on PATH.
struct ProcessCommand {
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> working_directory;
    std::vector<EnvironmentEdit> environment;
    StreamMode stdin_mode = StreamMode::discard;
    StreamMode stdout_mode = StreamMode::inherit;
    StreamMode stderr_mode = StreamMode::inherit;
    // Open files of the caller's that take the child's output instead of the modes above.
    const Fd* stdout_file = nullptr;
    const Fd* stderr_file = nullptr;
    // Open files of the caller's the program keeps at their own numbers (a channel to a program that
    // takes descriptor numbers as arguments); every other one is closed at its start.
    std::vector<const Fd*> passed_files;
    // A pipe of the program's own to its caller, beside its streams (an answer no program it starts may
    // write): the variable of this name tells the program its descriptor's number, and the caller reads
    // the pipe from `take_answer`. The program should make it close-on-exec as soon as it starts.
    std::optional<std::string> answer_variable;
    ResourceLimits limits;
    // Work no one waits for: the program, and what it starts, runs only when the processors have nothing
    // else to do (SCHED_IDLE, at the lowest niceness), from its first instruction on.
    bool idle_priority = false;
    // The name the program sees as its own (argv[0]) when it is not the program path: a program that
    // changes its mode by that name (ccache) runs in the mode asked for under any file name.
    std::optional<std::string> argument_zero;
};

// A command with the given program and arguments and every other setting at its default.
inline ProcessCommand make_command(std::string program, std::vector<std::string> arguments) {
    ProcessCommand command;
    command.program = std::move(program);
    command.arguments = std::move(arguments);
    return command;
}

struct ExitStatus {
    // The exit code, or 128 plus the signal number for a child ended by a signal (as shells report it).
    int code = 0;
    // The ending signal, 0 for a normal exit.
    int signal = 0;

    bool success() const { return code == 0 && signal == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

enum class SpawnStage {
    start,     // the system refused to start the program
    identity,  // it started but its pidfd could not be opened; it was killed and reaped again
};

struct SpawnError {
    SpawnStage stage;
    std::string message;  // the operating system's text, `k_nul_in_command_text` or `k_program_ending_text`
};

// The system reads a program's name, arguments and environment only up to a NUL: a text holding one
// would be checked as one value and handed on as a shorter one, so such a command is never started.
inline constexpr std::string_view k_nul_in_command_text =
    "a command argument must not contain a NUL character";
// A child asked for while this program ends on a signal is not started.
inline constexpr std::string_view k_program_ending_text = "the program is ending";

// The identity of a started child that is not reaped yet: while any share of it lives, its process id
// (and process group id) cannot be given to another process. The last share reaps the child, so the
// owner must have seen it end or killed it first.
class ProcessIdentity {
public:
    ProcessIdentity(std::uint32_t pid, Fd pidfd) : m_pid(pid), m_pidfd(std::move(pidfd)) {}
    ProcessIdentity(const ProcessIdentity&) = delete;
    ProcessIdentity& operator=(const ProcessIdentity&) = delete;
    ~ProcessIdentity();

    std::uint32_t pid() const { return m_pid; }
    int pidfd() const { return m_pidfd.get(); }

private:
    std::uint32_t m_pid;
    Fd m_pidfd;
};

// A running child in its own process group. Dropping it kills its whole tree (after an exit already seen,
// what remains of its group) and, with the last share of its identity, reaps it; so no child outlives its
// owner. The child is also sent SIGKILL when this program ends, however it ends.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    static std::expected<ChildProcess, SpawnError> spawn(const ProcessCommand& command);

    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    std::uint32_t pid() const { return m_identity->pid(); }
    std::shared_ptr<const ProcessIdentity> identity() const { return m_identity; }

    // The parent's ends of piped streams; empty when the stream was not piped or was taken already.
    Fd take_stdin() { return std::move(m_stdin); }
    Fd take_stdout() { return std::move(m_stdout); }
    Fd take_stderr() { return std::move(m_stderr); }
    // Our end of the command's answer pipe; empty when it asked for none or it was taken already.
    Fd take_answer() { return std::move(m_answer); }

    // The status an earlier wait already saw; nothing while no wait has seen the end.
    std::optional<ExitStatus> known_status() const { return m_status; }

    // The exit status once the child has ended, without waiting. The child stays unreaped.
    Result<std::optional<ExitStatus>> try_wait();
    Result<ExitStatus> wait();
    // Waits for the end of the child, for `wakeup` to be raised, or for the deadline: the status, or
    // nothing when the wait ended for another reason.
    Result<std::optional<ExitStatus>> wait_until(Clock::time_point deadline, const Wakeup* wakeup = nullptr);

    // Sends SIGKILL to the child itself (not its tree).
    Result<void> kill();
    // Kills the child's whole tree; see `kill_process_tree`.
    TerminationOutcome kill_tree() const { return kill_process_tree(pid()); }

private:
    ChildProcess(std::shared_ptr<ProcessIdentity> identity, Fd stdin_fd, Fd stdout_fd, Fd stderr_fd,
                 Fd answer_fd);
    void release();

    std::shared_ptr<ProcessIdentity> m_identity;
    Fd m_stdin;
    Fd m_stdout;
    Fd m_stderr;
    Fd m_answer;
    std::optional<ExitStatus> m_status;
};

// For a program whose children start children of their own (our arduino-cli runs compilers that run
// cc1plus): when it is told to stop (SIGTERM, SIGINT, SIGHUP) or its parent ends (it asks for SIGTERM
// then), the process groups of its running children are killed before it ends by that signal. Call once,
// early in main.
void end_child_groups_with_this_program();

// For a program started with an answer pipe (`ProcessCommand::answer_variable`): the pipe named by
// `variable`, made close-on-exec so that no program this one starts can write it, and the variable
// removed; none when the variable names no open pipe of ours beside the standard streams.
std::optional<Fd> take_answer_pipe(std::string_view variable);

// For a program whose caller took its answer from its standard output and error: both lead to /dev/null
// from now on, so nothing written later reaches the caller or waits on a pipe no one reads.
Result<void> end_standard_streams();

// This program, and every child it starts from now on, runs only when the processors have nothing else
// to do (SCHED_IDLE, at the lowest niceness): work no one waits for.
Result<void> run_at_idle_priority();

// For a program that cannot see its own end (SIGKILL): a process forked from it that waits for it to end,
// however it ends, and then kills the process group of every child still running, so that what a child
// started in its group (the compiler a driver runs) dies with the program too. Dropping it ends it.
class GroupSentinel {
public:
    static Result<GroupSentinel> start();

    GroupSentinel(GroupSentinel&& other) noexcept;
    GroupSentinel& operator=(GroupSentinel&&) = delete;
    ~GroupSentinel();

    pid_t pid() const { return m_pid; }

private:
    GroupSentinel(pid_t pid, Fd alive) : m_pid(pid), m_alive(std::move(alive)) {}

    pid_t m_pid;
    // The pipe's only write end: its closing, by us or by the kernel, is what the sentinel waits for.
    Fd m_alive;
};

}  // namespace zarn::platform::process
