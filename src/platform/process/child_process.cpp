#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

extern char** environ;

namespace zarn::platform::process {

namespace {

std::string system_text(int code) {
    return std::strerror(code);
}

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfd_send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The child's environment: ours with the command's edits applied in order.
std::vector<std::string> child_environment(const std::vector<EnvironmentEdit>& edits) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
    }
    for (const EnvironmentEdit& edit : edits) {
        if (edit.value) {
            variables.insert_or_assign(edit.name, *edit.value);
        } else {
            variables.erase(edit.name);
        }
    }
    std::vector<std::string> result;
    result.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

// Wires one standard stream of the child. For a pipe, `parent_end` receives our end; the child's end is
// returned so it stays open until the spawn is done.
std::expected<Fd, int> wire_stream(SpawnSetup& setup, int target, StreamMode mode, Fd& parent_end) {
    if (mode == StreamMode::discard) {
        const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", flags, 0);
        return Fd();
    }
    if (mode == StreamMode::inherit) {
        return Fd();
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    const bool child_reads = target == STDIN_FILENO;
    Fd child_end = child_reads ? std::move(read_end) : std::move(write_end);
    parent_end = child_reads ? std::move(write_end) : std::move(read_end);
    // dup2 clears close-on-exec on the target; the original end closes at exec.
    posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
    return child_end;
}

std::optional<ExitStatus> status_from(const siginfo_t& info) {
    if (info.si_pid == 0) {
        return std::nullopt;
    }
    if (info.si_code == CLD_EXITED) {
        return ExitStatus{info.si_status, 0};
    }
    return ExitStatus{128 + info.si_status, info.si_status};
}

}  // namespace

ProcessIdentity::~ProcessIdentity() {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(m_pid), &status, 0) < 0 && errno == EINTR) {
    }
}

std::expected<ChildProcess, SpawnError> ChildProcess::spawn(const ProcessCommand& command) {
    SpawnSetup setup;
    Fd parent_stdin;
    Fd parent_stdout;
    Fd parent_stderr;
    auto child_stdin = wire_stream(setup, STDIN_FILENO, command.stdin_mode, parent_stdin);
    auto child_stdout = wire_stream(setup, STDOUT_FILENO, command.stdout_mode, parent_stdout);
    auto child_stderr = wire_stream(setup, STDERR_FILENO, command.stderr_mode, parent_stderr);
    for (const auto* wired : {&child_stdin, &child_stdout, &child_stderr}) {
        if (!wired->has_value()) {
            return std::unexpected(SpawnError{SpawnStage::start, system_text(wired->error())});
        }
    }
    if (command.working_directory) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_directory->c_str());
    }
    // Own process group, so the tree can be signalled as a whole; no signal mask or ignored signal of
    // ours (SIGPIPE above all) leaks into the child.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argument_texts{command.program};
    argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
    std::vector<std::string> environment_texts = child_environment(command.environment);
    const auto argv = pointers(argument_texts);
    const auto envp = pointers(environment_texts);

    pid_t pid = 0;
    const bool search_path = command.program.find('/') == std::string::npos;
    const int spawned = search_path ? ::posix_spawnp(&pid, command.program.c_str(), &setup.actions,
                                                     &setup.attributes, argv.data(), envp.data())
                                    : ::posix_spawn(&pid, command.program.c_str(), &setup.actions,
                                                    &setup.attributes, argv.data(), envp.data());
    if (spawned != 0) {
        return std::unexpected(SpawnError{SpawnStage::start, system_text(spawned)});
    }
    Fd pidfd(pidfd_open(pid));
    if (!pidfd.valid()) {
        const int error = errno;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(SpawnError{SpawnStage::identity, system_text(error)});
    }
    return ChildProcess(std::make_shared<ProcessIdentity>(static_cast<std::uint32_t>(pid), std::move(pidfd)),
                        std::move(parent_stdin), std::move(parent_stdout), std::move(parent_stderr));
}

ChildProcess::ChildProcess(std::shared_ptr<ProcessIdentity> identity, Fd stdin_fd, Fd stdout_fd, Fd stderr_fd)
    : m_identity(std::move(identity)),
      m_stdin(std::move(stdin_fd)),
      m_stdout(std::move(stdout_fd)),
      m_stderr(std::move(stderr_fd)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        m_identity = std::move(other.m_identity);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
        m_status = other.m_status;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    release();
}

void ChildProcess::release() {
    if (!m_identity) {
        return;
    }
    m_stdin.reset();
    m_stdout.reset();
    m_stderr.reset();
    if (m_status) {
        // Ended by itself: only background members of its group can remain. The walk for descendants
        // that left the group costs a read of every process and is kept for trees that still run.
        ::kill(-static_cast<pid_t>(pid()), SIGKILL);
    } else {
        kill_tree();
    }
    m_identity.reset();
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    if (m_status) {
        return m_status;
    }
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // WNOWAIT leaves the child unreaped: its identity keeps the process id until the last share goes.
    while (::waitid(P_PID, static_cast<id_t>(pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) {
            return fail(system_text(errno));
        }
    }
    m_status = status_from(info);
    return m_status;
}

Result<ExitStatus> ChildProcess::wait() {
    auto status = ZARN_TRY(wait_until(Clock::time_point::max()));
    return *status;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_until(Clock::time_point deadline, const Wakeup* wakeup) {
    while (true) {
        auto status = ZARN_TRY(try_wait());
        if (status) {
            return status;
        }
        pollfd fds[2] = {{m_identity->pidfd(), POLLIN, 0},
                         {wakeup != nullptr ? wakeup->fd() : -1, POLLIN, 0}};
        int timeout_ms = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        const int ready = ::poll(fds, 2, timeout_ms);
        if (ready < 0 && errno != EINTR) {
            return fail(system_text(errno));
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return try_wait();
        }
        if (ready == 0) {
            return try_wait();
        }
    }
}

Result<void> ChildProcess::kill() {
    if (pidfd_send_signal(m_identity->pidfd(), SIGKILL) != 0 && errno != ESRCH) {
        return fail(system_text(errno));
    }
    return {};
}

}  // namespace zarn::platform::process
