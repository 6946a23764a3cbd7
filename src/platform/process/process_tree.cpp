#include "platform/process/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs/fd.hpp"

namespace zarn::platform::process {

namespace {

// Rounds of stopping newly found descendants before giving up on a tree that keeps forking faster than
// it can be walked; every round freezes at least one more process.
constexpr int k_max_freeze_rounds = 64;

std::optional<pid_t> parse_pid(std::string_view text) {
    pid_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// Reads the number at the start of `text` and the blank after it.
template <class Number = pid_t>
std::optional<Number> take_field(std::string_view& text) {
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    return value;
}

// <pid>/stat below /proc: "pid (comm) state ppid pgrp ...". The command name may hold blanks and
// parentheses, so the fields are read after its last closing parenthesis.
std::optional<ProcessEntry> read_entry(int proc_fd, const char* name, pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "%s/stat", name);
    const fs::Fd fd(::openat(proc_fd, path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    char buffer[1024];
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count <= 0) {
        return std::nullopt;
    }
    std::string_view text(buffer, static_cast<std::size_t>(count));
    const auto close = text.rfind(')');
    // ") S " precedes the parent's id.
    if (close == std::string_view::npos || close + 4 > text.size()) {
        return std::nullopt;
    }
    const char state = text[close + 2];
    text.remove_prefix(close + 4);
    const auto parent = take_field(text);
    const auto group = take_field(text);
    if (!parent || !group) {
        return std::nullopt;
    }
    const auto session = take_field<long long>(text);
    const auto terminal = take_field<long long>(text);
    if (!session || !terminal) {
        return std::nullopt;
    }
    // Fields 8 to 21 (the terminal's group to itrealvalue, some of them negative) come before the start
    // time.
    for (int field = 8; field < 22; ++field) {
        if (!take_field<long long>(text)) {
            return std::nullopt;
        }
    }
    const auto start_time = take_field<std::uint64_t>(text);
    if (!start_time) {
        return std::nullopt;
    }
    // The kernel writes the terminal's number with the major in bits 8 to 19 and the minor around it.
    const auto number = static_cast<unsigned long long>(*terminal);
    const dev_t terminal_device =
        number == 0 ? 0 : makedev((number >> 8) & 0xfff, (number & 0xff) | ((number >> 12) & 0xfff00));
    return ProcessEntry{pid, *parent, *group, *start_time, state, terminal_device};
}

// <pid>/statm below /proc: the total size, then the resident pages.
std::uint64_t resident_bytes(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    const fs::Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    char buffer[256];
    const ssize_t count = fd.valid() ? ::read(fd.get(), buffer, sizeof buffer) : -1;
    if (count <= 0) {
        return 0;
    }
    std::string_view text(buffer, static_cast<std::size_t>(count));
    const auto total = take_field<std::uint64_t>(text);
    const auto resident = total ? take_field<std::uint64_t>(text) : std::nullopt;
    return resident.value_or(0) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

std::uint64_t tree_resident_bytes(const std::vector<ProcessEntry>& processes, pid_t root) {
    std::uint64_t resident = 0;
    for (const pid_t member : tree_members(processes, root)) {
        resident += resident_bytes(member);
    }
    return resident;
}

std::set<pid_t> tree_members(const std::vector<ProcessEntry>& processes, pid_t root) {
    std::multimap<pid_t, pid_t> children;
    std::deque<pid_t> pending{root};
    for (const ProcessEntry& entry : processes) {
        children.emplace(entry.parent, entry.pid);
        if (entry.group == root && entry.pid != root) {
            pending.push_back(entry.pid);
        }
    }
    std::set<pid_t> members;
    while (!pending.empty()) {
        const pid_t current = pending.front();
        pending.pop_front();
        if (current != root && !members.insert(current).second) {
            continue;
        }
        const auto [first, last] = children.equal_range(current);
        for (auto child = first; child != last; ++child) {
            if (child->second != root) {
                pending.push_back(child->second);
            }
        }
    }
    return members;
}

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> processes;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        return processes;
    }
    while (const dirent* item = ::readdir(proc.get())) {
        if (const auto pid = parse_pid(item->d_name)) {
            if (const auto entry = read_entry(::dirfd(proc.get()), item->d_name, *pid)) {
                processes.push_back(*entry);
            }
        }
    }
    return processes;
}

namespace {

// The pids a thread's children file lists ("<pid> <pid> ... "); empty once the thread is gone.
void add_thread_children(int proc_fd, const std::string& path, std::deque<pid_t>& pending) {
    const fs::Fd fd(::openat(proc_fd, path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    char buffer[4096];
    for (ssize_t count = 0; fd.valid() && (count = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    std::string_view rest(text);
    while (const auto child = take_field(rest)) {
        pending.push_back(*child);
    }
}

// The children of every thread of `pid` (a child is listed under the thread that started it).
void add_children(int proc_fd, pid_t pid, std::deque<pid_t>& pending) {
    const std::string tasks = std::to_string(pid) + "/task";
    const std::unique_ptr<DIR, int (*)(DIR*)> threads(::opendir(("/proc/" + tasks).c_str()), ::closedir);
    while (threads) {
        const dirent* item = ::readdir(threads.get());
        if (item == nullptr) {
            break;
        }
        if (parse_pid(item->d_name)) {
            add_thread_children(proc_fd, tasks + "/" + item->d_name + "/children", pending);
        }
    }
}

}  // namespace

std::optional<std::vector<ProcessEntry>> list_process_trees(const std::vector<pid_t>& roots) {
    const fs::Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string own_children = "self/task/" + std::to_string(::gettid()) + "/children";
    if (!proc.valid() || ::faccessat(proc.get(), own_children.c_str(), R_OK, 0) != 0) {
        return std::nullopt;
    }
    std::vector<ProcessEntry> processes;
    std::set<pid_t> seen;
    const auto add = [&](pid_t pid) -> std::optional<ProcessEntry> {
        if (pid <= 0 || !seen.insert(pid).second) {
            return std::nullopt;
        }
        const std::string name = std::to_string(pid);
        auto entry = read_entry(proc.get(), name.c_str(), pid);
        if (entry) {
            processes.push_back(*entry);
        }
        return entry;
    };
    std::deque<pid_t> pending(roots.begin(), roots.end());
    while (!pending.empty()) {
        const pid_t pid = pending.front();
        pending.pop_front();
        if (add(pid)) {
            add_children(proc.get(), pid, pending);
        }
    }
    for (const pid_t root : roots) {
        const auto found = std::ranges::find(processes, root, &ProcessEntry::pid);
        for (pid_t parent = found == processes.end() ? 0 : found->parent; parent > 0;) {
            const auto entry = add(parent);
            parent = entry ? entry->parent : 0;
        }
    }
    return processes;
}

std::optional<ProcessEntry> process_entry(pid_t pid) {
    const fs::Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name = std::to_string(pid);
    return proc.valid() ? read_entry(proc.get(), name.c_str(), pid) : std::nullopt;
}

TerminationOutcome kill_process_tree(std::uint32_t pid) {
    const auto target = static_cast<pid_t>(pid);
    if (target <= 1 || target == ::getpid() || target == ::getpgrp()) {
        return {"refusing to kill the calling process or its group", EPERM, pid, false};
    }
    // Freeze the group at once, then every descendant that left it; a stopped process cannot fork, so
    // the walk converges and nothing escapes between the walk and the kill.
    ::kill(-target, SIGSTOP);
    ::kill(target, SIGSTOP);
    std::set<pid_t> stopped;
    for (int round = 0; round < k_max_freeze_rounds; ++round) {
        bool grew = false;
        for (const pid_t member : tree_members(list_processes(), target)) {
            if (member != ::getpid() && stopped.insert(member).second) {
                ::kill(member, SIGSTOP);
                grew = true;
            }
        }
        if (!grew) {
            break;
        }
    }
    const int group_result = ::kill(-target, SIGKILL);
    const int group_error = errno;
    ::kill(target, SIGKILL);
    for (const pid_t member : stopped) {
        ::kill(member, SIGKILL);
    }
    if (group_result == 0) {
        return {"", 0, pid, true};
    }
    return {std::strerror(group_error), group_error, pid, false};
}

}  // namespace zarn::platform::process
