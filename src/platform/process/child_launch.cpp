#include "platform/process/child_launch.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/process/process_tree.hpp"

namespace zarn::platform::process {

namespace {

constexpr std::size_t k_child_stack_bytes = 256 * 1024;

struct ChildStart {
    const LaunchPlan* plan = nullptr;
    pid_t parent = 0;
    int error = 0;
};

bool set_up_stream(int target, const StreamSetup& setup) {
    switch (setup.kind) {
        case StreamSetup::Kind::keep:
            return true;
        case StreamSetup::Kind::open_null: {
            const int fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (fd < 0) {
                return false;
            }
            if (fd == target) {
                return true;
            }
            const bool moved = ::dup2(fd, target) == target;
            ::close(fd);
            return moved;
        }
        case StreamSetup::Kind::duplicate:
            if (setup.source_fd == target) {
                return ::fcntl(target, F_SETFD, 0) == 0;
            }
            return ::dup2(setup.source_fd, target) == target;
    }
    return false;
}

bool apply_limit(int resource, const std::optional<rlimit>& limit) {
    return !limit || ::setrlimit(resource, &*limit) == 0;
}

// Runs in the new process, on memory it shares with the suspended parent until the program starts: only
// system calls, and the outcome goes back through `start.error`.
__attribute__((no_sanitize_address)) int run_child(void* argument) {
    auto& start = *static_cast<ChildStart*>(argument);
    const LaunchPlan& plan = *start.plan;
    // No handler of ours may run here, and no signal we ignore stays ignored in the program.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_DFL) {
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            ::sigaction(signal, &fallback, nullptr);
        }
    }
    // The death signal follows the parent; if the parent went before it was set, end at once.
    if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        start.error = errno;
        ::_exit(127);
    }
    if (::getppid() != start.parent) {
        start.error = ESRCH;
        ::_exit(127);
    }
    if (plan.group_slot != nullptr) {
        plan.group_slot->store(::getpid());
    }
    if (!apply_limit(RLIMIT_AS, plan.address_space) || !apply_limit(RLIMIT_CPU, plan.cpu_time)) {
        start.error = errno;
        ::_exit(127);
    }
    const sched_param no_priority{};
    if (plan.idle_priority && (::sched_setscheduler(0, SCHED_IDLE, &no_priority) != 0 ||
                               ::setpriority(PRIO_PROCESS, 0, 19) != 0)) {
        start.error = errno;
        ::_exit(127);
    }
    for (int target = 0; target < 3; ++target) {
        if (!set_up_stream(target, plan.streams[target])) {
            start.error = errno;
            ::_exit(127);
        }
    }
    // Only the three standard streams reach the program: a descriptor some library opened without
    // close-on-exec (the loopback host's sockets) would otherwise live on in every tool of the build.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        start.error = errno;
        ::_exit(127);
    }
    for (const int descriptor : plan.passed_descriptors) {
        if (::fcntl(descriptor, F_SETFD, 0) != 0) {
            start.error = errno;
            ::_exit(127);
        }
    }
    if (plan.working_directory && ::chdir(plan.working_directory->c_str()) != 0) {
        start.error = errno;
        ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = ENOENT;
    bool denied = false;
    for (const std::string& candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv.data(), plan.envp.data());
        error = errno;
        denied = denied || error == EACCES;
        if (error != ENOENT && error != ENOTDIR && error != EACCES && error != ESTALE && error != ENODEV &&
            error != ETIMEDOUT) {
            break;
        }
    }
    start.error = denied ? EACCES : error;
    ::_exit(127);
}

std::expected<pid_t, int> start_child(const LaunchPlan& plan, void* stack_top) {
    // Blocked until the child has reset every handler: a signal must not run our handler on its stack.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    ChildStart start{&plan, ::getpid(), 0};
    const pid_t pid = ::clone(run_child, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        return std::unexpected(clone_error);
    }
    if (start.error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(start.error);
    }
    return pid;
}

// Starts every child from a few threads that live as long as the program: the death signal of a child
// follows the thread that started it, not the process, and callers' threads may end before their
// children do. Each thread waits until its child runs the program, so a build's compiles that start
// together would otherwise wait for one another's starts. A thread is added only when a start finds
// none free (most runs start one child at a time), and none ever ends.
class Launcher {
public:
    static Launcher& shared() {
        // Never destroyed: a child may still be started while the program exits.
        static Launcher* const launcher = new Launcher;
        return *launcher;
    }

    std::expected<pid_t, int> launch(const LaunchPlan& plan) {
        Request request{&plan, std::nullopt};
        std::unique_lock lock(m_mutex);
        if (m_free <= m_waiting.size() && m_threads < k_threads) {
            add_thread();
        }
        if (m_threads == 0) {
            return std::unexpected(ENOMEM);
        }
        m_waiting.push_back(&request);
        m_queued.notify_one();
        m_started.wait(lock, [&request] { return request.result.has_value(); });
        return *request.result;
    }

private:
    // Enough that the compiles a build starts together seldom wait for a free one; each holds a stack.
    static constexpr unsigned k_threads = 4;

    struct Request {
        const LaunchPlan* plan;
        std::optional<std::expected<pid_t, int>> result;
    };

    Launcher() = default;

    // With the mutex held. A thread that cannot be had leaves the starts to those there are.
    void add_thread() {
        void* const stack = ::mmap(nullptr, k_child_stack_bytes, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED) {
            return;
        }
        try {
            std::thread([this, stack] { serve(stack); }).detach();
        } catch (const std::system_error&) {
            ::munmap(stack, k_child_stack_bytes);
            return;
        }
        ++m_threads;
        ++m_free;
    }

    void serve(void* stack) {
        ::pthread_setname_np(::pthread_self(), "zarn-launcher");
        void* const stack_top = static_cast<char*>(stack) + k_child_stack_bytes;
        std::unique_lock lock(m_mutex);
        while (true) {
            m_queued.wait(lock, [this] { return !m_waiting.empty(); });
            Request& request = *m_waiting.front();
            m_waiting.pop_front();
            --m_free;
            lock.unlock();
            const auto started = start_child(*request.plan, stack_top);
            lock.lock();
            ++m_free;
            request.result = started;
            m_started.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_started;
    std::deque<Request*> m_waiting;
    unsigned m_threads = 0;
    // Threads waiting for a request.
    std::size_t m_free = 0;
};

// The record of the running children's groups; process-wide like the children it lists.
struct GroupRecord {
    std::mutex mutex;
    std::optional<GroupRecordFile> file;
    std::string header;
    std::map<pid_t, std::uint64_t> live;
};

GroupRecord& group_record() {
    static GroupRecord record;
    return record;
}

// Replaces the record with the groups that run now: it never holds an ended one, so it stays as small as
// the set of running children. Only this boot reads it, so it needs no flush to the disk.
Result<void> rewrite(const GroupRecord& record) {
    std::string text = record.header;
    for (const auto& [pid, start_time] : record.live) {
        text += fmt::format("{} {}\n", pid, start_time);
    }
    return fs::write_file_atomically_at(record.file->folder, record.file->path, text, fs::Durability::rebuildable);
}

}  // namespace

Result<void> record_child_groups_in(std::optional<GroupRecordFile> file, std::string header) {
    GroupRecord& record = group_record();
    const std::lock_guard lock(record.mutex);
    record.file = std::move(file);
    record.header = std::move(header);
    record.live.clear();
    return record.file ? rewrite(record) : Result<void>();
}

void record_child_group(pid_t pid) {
    GroupRecord& record = group_record();
    const std::lock_guard lock(record.mutex);
    if (!record.file) {
        return;
    }
    if (const auto entry = process_entry(pid)) {
        record.live.insert_or_assign(pid, entry->start_time);
        [[maybe_unused]] const auto written = rewrite(record);
    }
}

void forget_child_group(pid_t pid) {
    GroupRecord& record = group_record();
    const std::lock_guard lock(record.mutex);
    if (record.file && record.live.erase(pid) > 0) {
        [[maybe_unused]] const auto written = rewrite(record);
    }
}

std::expected<pid_t, int> launch(const LaunchPlan& plan) {
    try {
        return Launcher::shared().launch(plan);
    } catch (const std::system_error& error) {
        return std::unexpected(error.code().value());
    }
}

std::vector<std::string> program_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return {program};
    }
    std::string search_path;
    if (const char* path = std::getenv("PATH")) {
        search_path = path;
    } else {
        search_path.resize(::confstr(_CS_PATH, nullptr, 0));
        ::confstr(_CS_PATH, search_path.data(), search_path.size());
        search_path.resize(search_path.empty() ? 0 : search_path.size() - 1);
    }
    std::vector<std::string> candidates;
    std::string_view rest = search_path;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        candidates.push_back((folder.empty() ? std::string(".") : std::string(folder)) + "/" + program);
        if (colon == std::string_view::npos) {
            return candidates;
        }
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace zarn::platform::process
