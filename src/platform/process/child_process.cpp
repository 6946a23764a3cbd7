#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/process/child_launch.hpp"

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

// Wires one standard stream of the child. For a pipe, `parent_end` receives our end; the child's end is
// returned so it stays open until the child has started.
std::expected<Fd, int> wire_stream(int target, StreamMode mode, StreamSetup& setup, Fd& parent_end,
                                   const Fd* file = nullptr) {
    if (file != nullptr) {
        setup.kind = StreamSetup::Kind::duplicate;
        setup.source_fd = file->get();
        return Fd();
    }
    if (mode == StreamMode::discard) {
        setup.kind = StreamSetup::Kind::open_null;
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
    setup.kind = StreamSetup::Kind::duplicate;
    setup.source_fd = child_end.get();
    return child_end;
}

// A limit as the child sets it, never above the hard limit we run under ourselves.
std::optional<rlimit> limit_within(int resource, std::optional<std::uint64_t> wanted, rlim_t hard_margin) {
    if (!wanted) {
        return std::nullopt;
    }
    rlimit current{};
    ::getrlimit(resource, &current);
    const rlim_t hard = std::min<rlim_t>(current.rlim_max, *wanted + hard_margin);
    return rlimit{std::min<rlim_t>(*wanted, hard), hard};
}

// The process groups of running children, in lock-free slots (0 when free) that a signal handler can read,
// with the children being started and whether the program is ending. Process-wide by nature: the handler
// has no other way to reach them. The slots lie in memory shared with the sentinel forked from us, which
// reads them once we are gone; `shared` says whether that memory could be had.
constexpr std::size_t k_group_slots = 4096;
using GroupSlots = std::array<std::atomic<pid_t>, k_group_slots>;
static_assert(std::atomic<pid_t>::is_always_lock_free);

struct ChildGroups {
    GroupSlots* slots;
    bool shared;
};

const ChildGroups& child_group_slots() {
    // Never unmapped: a child may still end while the program exits.
    static const ChildGroups groups = [] {
        void* memory = ::mmap(nullptr, sizeof(GroupSlots), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                              -1, 0);
        if (memory == MAP_FAILED) {
            return ChildGroups{new GroupSlots{}, false};
        }
        return ChildGroups{new (memory) GroupSlots{}, true};
    }();
    return groups;
}

GroupSlots& child_groups() {
    return *child_group_slots().slots;
}
std::atomic<int>& children_starting() {
    static std::atomic<int> starting{0};
    return starting;
}
std::atomic<bool>& program_ending() {
    static std::atomic<bool> ending{false};
    return ending;
}

// A child's start, from before it exists until its group is remembered. The ending handler waits for it
// and this thread never runs that handler meanwhile: a child it could not see yet would die with us, but
// what that child started in its group would outlive us.
class ChildStart {
public:
    ChildStart() {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            sigaddset(&ending, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &ending, &m_previous);
        children_starting().fetch_add(1);
    }
    ~ChildStart() {
        children_starting().fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    ChildStart(const ChildStart&) = delete;
    ChildStart& operator=(const ChildStart&) = delete;

private:
    sigset_t m_previous{};
};

// A slot taken for a child about to start (-1 until the child writes its group there, which the readers
// skip), or null when every slot is held.
std::atomic<pid_t>* reserve_group_slot() {
    for (auto& slot : child_groups()) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, -1)) {
            return &slot;
        }
    }
    return nullptr;
}

void forget_group(pid_t group) {
    for (auto& slot : child_groups()) {
        pid_t held = group;
        if (slot.compare_exchange_strong(held, 0)) {
            return;
        }
    }
}

extern "C" void end_child_groups(int signal) {
    // Either a start sees the flag and gives up, or this sees the start and waits until its group is
    // remembered; the wait is bounded so that no stuck start keeps the program from ending.
    program_ending().store(true);
    for (int waited = 0; children_starting().load() > 0 && waited < 2000; ++waited) {
        const timespec millisecond{0, 1'000'000};
        ::nanosleep(&millisecond, nullptr);
    }
    for (const auto& slot : child_groups()) {
        if (const pid_t group = slot.load(); group > 0) {
            ::kill(-group, SIGKILL);
        }
    }
    // Delivered once this handler returns, with the default action: the program ends by the signal.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The sentinel's life, in the forked process: only system calls, as the parent had other threads. It holds
// nothing of ours but `alive`, so it keeps no port, pipe or file of the program open.
[[noreturn]] void watch_until_the_program_ends(int alive) {
    if (alive > 0) {
        ::close_range(0, static_cast<unsigned>(alive) - 1, 0);
    }
    ::close_range(static_cast<unsigned>(alive) + 1, ~0U, 0);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        // A terminal's signals reach the program's whole group; the sentinel ends with the program.
        const bool from_terminal = signal == SIGINT || signal == SIGQUIT || signal == SIGHUP;
        action.sa_handler = from_terminal ? SIG_IGN : SIG_DFL;
        ::sigaction(signal, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_NAME, "zarn-sentinel");
    char byte = 0;
    while (::read(alive, &byte, 1) < 0 && errno == EINTR) {
    }
    for (const auto& slot : child_groups()) {
        if (const pid_t group = slot.load(); group > 0) {
            ::kill(-group, SIGKILL);
        }
    }
    ::_exit(0);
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

bool holds_nul(const ProcessCommand& command) {
    const auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    return has_nul(command.program) || (command.argument_zero && has_nul(*command.argument_zero)) ||
           std::ranges::any_of(command.arguments, has_nul) ||
           std::ranges::any_of(command.environment,
                               [&](const EnvironmentEdit& edit) {
                                   return has_nul(edit.name) || (edit.value && has_nul(*edit.value));
                               }) ||
           (command.working_directory && has_nul(command.working_directory->native()));
}

}  // namespace

ProcessIdentity::~ProcessIdentity() {
    // Forgotten before it is reaped: after that its group id may belong to someone else.
    forget_group(static_cast<pid_t>(m_pid));
    forget_child_group(static_cast<pid_t>(m_pid));
    int status = 0;
    while (::waitpid(static_cast<pid_t>(m_pid), &status, 0) < 0 && errno == EINTR) {
    }
}

std::expected<ChildProcess, SpawnError> ChildProcess::spawn(const ProcessCommand& command) {
    if (holds_nul(command)) {
        return std::unexpected(SpawnError{SpawnStage::start, std::string(k_nul_in_command_text)});
    }
    LaunchPlan plan;
    Fd parent_ends[3];
    std::expected<Fd, int> child_ends[3] = {
        wire_stream(STDIN_FILENO, command.stdin_mode, plan.streams[0], parent_ends[0]),
        wire_stream(STDOUT_FILENO, command.stdout_mode, plan.streams[1], parent_ends[1], command.stdout_file),
        wire_stream(STDERR_FILENO, command.stderr_mode, plan.streams[2], parent_ends[2], command.stderr_file),
    };
    for (const auto& wired : child_ends) {
        if (!wired.has_value()) {
            return std::unexpected(SpawnError{SpawnStage::start, system_text(wired.error())});
        }
    }
    if (command.working_directory) {
        plan.working_directory = command.working_directory->string();
    }
    // A program that ignores SIGXCPU still ends a little later.
    plan.address_space = limit_within(RLIMIT_AS, command.limits.address_space_bytes, 0);
    plan.cpu_time = limit_within(RLIMIT_CPU, command.limits.cpu_seconds, 5);
    plan.idle_priority = command.idle_priority;
    plan.candidates = program_candidates(command.program);
    for (const Fd* file : command.passed_files) {
        plan.passed_descriptors.push_back(file->get());
    }
    std::vector<EnvironmentEdit> environment = command.environment;
    Fd answer_read;
    Fd answer_write;
    if (command.answer_variable) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return std::unexpected(SpawnError{SpawnStage::start, system_text(errno)});
        }
        answer_read = Fd(ends[0]);
        answer_write = Fd(ends[1]);
        plan.passed_descriptors.push_back(answer_write.get());
        environment.push_back({*command.answer_variable, std::to_string(answer_write.get())});
    }

    std::vector<std::string> argument_texts{command.argument_zero.value_or(command.program)};
    argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
    std::vector<std::string> environment_texts = child_environment(environment);
    plan.argv = pointers(argument_texts);
    plan.envp = pointers(environment_texts);

    const ChildStart start;
    if (program_ending().load()) {
        return std::unexpected(SpawnError{SpawnStage::start, std::string(k_program_ending_text)});
    }
    // The child writes its group here before it runs the program: a program killed right after the start
    // still has the sentinel end what that child starts.
    plan.group_slot = reserve_group_slot();
    const auto launched = launch(plan);
    if (!launched) {
        if (plan.group_slot) {
            plan.group_slot->store(0);
        }
        return std::unexpected(SpawnError{SpawnStage::start, system_text(launched.error())});
    }
    const pid_t pid = *launched;
    record_child_group(pid);
    Fd pidfd(pidfd_open(pid));
    if (!pidfd.valid()) {
        const int error = errno;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (plan.group_slot) {
            plan.group_slot->store(0);
        }
        return std::unexpected(SpawnError{SpawnStage::identity, system_text(error)});
    }
    return ChildProcess(std::make_shared<ProcessIdentity>(static_cast<std::uint32_t>(pid), std::move(pidfd)),
                        std::move(parent_ends[0]), std::move(parent_ends[1]), std::move(parent_ends[2]),
                        std::move(answer_read));
}

ChildProcess::ChildProcess(std::shared_ptr<ProcessIdentity> identity, Fd stdin_fd, Fd stdout_fd, Fd stderr_fd,
                           Fd answer_fd)
    : m_identity(std::move(identity)),
      m_stdin(std::move(stdin_fd)),
      m_stdout(std::move(stdout_fd)),
      m_stderr(std::move(stderr_fd)),
      m_answer(std::move(answer_fd)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        m_identity = std::move(other.m_identity);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
        m_answer = std::move(other.m_answer);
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
    m_answer.reset();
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

void end_child_groups_with_this_program() {
    struct sigaction action {};
    action.sa_handler = end_child_groups;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

std::optional<Fd> take_answer_pipe(std::string_view variable) {
    const std::string name(variable);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string_view text(value);
    int number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    ::unsetenv(name.c_str());
    struct stat status {};
    if (error != std::errc{} || end != text.data() + text.size() || number <= STDERR_FILENO ||
        ::fstat(number, &status) != 0 || !S_ISFIFO(status.st_mode) ||
        (::fcntl(number, F_GETFL) & O_ACCMODE) != O_WRONLY || ::fcntl(number, F_SETFD, FD_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return Fd(number);
}

Result<void> end_standard_streams() {
    const Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null.valid()) {
        return fail(system_text(errno));
    }
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        if (::dup2(null.get(), stream) < 0) {
            return fail(system_text(errno));
        }
    }
    return {};
}

Result<void> run_at_idle_priority() {
    const sched_param parameters{};
    // Both belong to each thread on Linux and pass to what it starts: children start from the launcher's
    // threads, so every thread of this program changes.
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (::sched_setscheduler(thread, SCHED_IDLE, &parameters) != 0 ||
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 19) != 0) {
            return fail(system_text(errno));
        }
    }
    if (error) {
        return fail(error.message());
    }
    return {};
}

Result<GroupSentinel> GroupSentinel::start() {
    if (!child_group_slots().shared) {
        return fail("cannot share the child process groups with a sentinel");
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return fail("cannot start the child group sentinel: {}", system_text(errno));
    }
    Fd watch(ends[0]);
    Fd alive(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return fail("cannot start the child group sentinel: {}", system_text(errno));
    }
    if (pid == 0) {
        watch_until_the_program_ends(watch.get());
    }
    return GroupSentinel(pid, std::move(alive));
}

GroupSentinel::GroupSentinel(GroupSentinel&& other) noexcept
    : m_pid(other.m_pid), m_alive(std::move(other.m_alive)) {
    other.m_pid = 0;
}

GroupSentinel::~GroupSentinel() {
    if (m_pid <= 0) {
        return;
    }
    m_alive.reset();
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

Result<void> ChildProcess::kill() {
    if (pidfd_send_signal(m_identity->pidfd(), SIGKILL) != 0 && errno != ESRCH) {
        return fail(system_text(errno));
    }
    return {};
}

}  // namespace zarn::platform::process
