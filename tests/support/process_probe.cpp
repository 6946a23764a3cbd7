/*
 * Finds, watches and ends processes that tests start, using process listings and /proc. A typical
 * path starts a shell with tree_script(), collects the pids it writes with wait_for_pids(), hands
 * them to a ProcessSweeper and checks their end with wait_until_gone(). Lookups are snapshots: a
 * process may end or start right after one was taken.
 */
#include "tests/support/process_probe.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "platform/fs/file_access.hpp"
#include "platform/process/process_tree.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {

namespace {

// A file of /proc about `pid`, read with a descriptor no program started meanwhile inherits: a compiler
// holding one open would stand for an include of it, which the build refuses.
std::string proc_text(pid_t pid, std::string_view name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
    // Any failed read, such as that of a process that has just ended, becomes an empty string.
    return platform::fs::read_file_following_links_bounded(path, std::size_t{1} << 20).value_or(std::string());
}

bool argument_names(std::string_view argument, std::string_view path) {
    // Goes on after a rejected hit, because a later one may fit: for "/tmp/x" in "/tmp/x1:/tmp/x"
    // the hit at 0 is followed by '1', the one at 8 ends the argument. Text before a hit is not
    // checked, which lets option prefixes through.
    for (std::size_t at = argument.find(path); at != std::string_view::npos;
         at = argument.find(path, at + 1)) {
        const std::size_t end = at + path.size();
        if (end == argument.size() || argument[end] == '/') {
            return true;
        }
    }
    return false;
}

}  // namespace

bool process_alive(pid_t pid) {
    const std::optional<platform::process::ProcessEntry> entry = platform::process::process_entry(pid);
    // 'Z' is a zombie and 'X' a dead process; no entry means the pid is gone.
    return entry && entry->state != 'Z' && entry->state != 'X';
}

std::vector<pid_t> processes_naming(const std::filesystem::path& path) {
    std::vector<pid_t> found;
    for (const platform::process::ProcessEntry& entry : platform::process::list_processes()) {
        if (entry.pid == ::getpid()) {
            continue;
        }
        const std::string line = command_line_of(entry.pid);
        for (std::size_t start = 0; start < line.size();) {
            // The last argument may lack its NUL; then find() gives npos and min() turns that into
            // the end of the line.
            const std::size_t end = std::min(line.find('\0', start), line.size());
            if (argument_names(std::string_view(line).substr(start, end - start), path.native())) {
                found.push_back(entry.pid);
                // One matching argument is enough, so a pid is listed once.
                break;
            }
            start = end + 1;
        }
    }
    return found;
}

std::vector<pid_t> descendants_of(pid_t ancestor) {
    // Indexes one snapshot by parent, then walks down from the ancestor, which is not part of the
    // result: with 10 the parent of 11 and 11 of 12, descendants_of(10) gives 11 and 12. A process
    // whose parent has ended has been given a new parent and may no longer be found here.
    std::multimap<pid_t, pid_t> children;
    for (const platform::process::ProcessEntry& entry : platform::process::list_processes()) {
        children.emplace(entry.parent, entry.pid);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> open{ancestor};
    while (!open.empty()) {
        const pid_t parent = open.back();
        open.pop_back();
        for (auto [child, end] = children.equal_range(parent); child != end; ++child) {
            found.push_back(child->second);
            open.push_back(child->second);
        }
    }
    return found;
}

std::string command_line_of(pid_t pid) {
    return proc_text(pid, "cmdline");
}

bool wait_until_gone(pid_t pid, std::chrono::milliseconds patience) {
    return eventually([pid] { return !process_alive(pid); }, patience);
}

std::vector<pid_t> wait_for_pids(const std::filesystem::path& file, std::size_t count,
                                 std::chrono::milliseconds patience) {
    std::vector<pid_t> pids;
    eventually([&] {
        // Each attempt reads the file from its start, so pids of the previous attempt must go or
        // they would be counted twice.
        pids.clear();
        std::ifstream input(file);
        std::string line;
        // A line without its line feed may still be being written.
        while (std::getline(input, line) && !input.eof()) {
            if (!line.empty()) {
                pids.push_back(static_cast<pid_t>(std::stol(line)));
            }
        }
        return pids.size() >= count;
    }, patience);
    // After a timeout this holds fewer than `count` pids, so callers need to check the size.
    return pids;
}

std::string tree_script(const std::filesystem::path& file) {
    // Single quotes keep spaces in the path intact; the path itself must not contain one. The
    // nested script gets the file as $0, since it is already inside single quotes.
    const std::string f = "'" + file.string() + "'";
    return "sleep 60 & echo $! >> " + f + "; " +         // background child
           "setsid sleep 60 & echo $! >> " + f + "; " +  // child in a new session
           "setsid sh -c 'echo $$ >> \"$0\"; sleep 60 & echo $! >> \"$0\"; wait' " +
           f +  // new session with a child
           " & echo $$ >> " + f + "; sleep 60";
}

// Call this soon after learning the pids: the descriptor pins whichever process has the number at
// that moment.
void ProcessSweeper::add(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
        // One already gone leaves nothing to sweep.
        if (platform::fs::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); process.valid()) {
            m_processes.push_back(std::move(process));
        }
    }
}

// Signalling through the descriptor reaches only the process it was opened for; if that one has
// ended, the call fails without effect.
ProcessSweeper::~ProcessSweeper() {
    for (const platform::fs::Fd& process : m_processes) {
        ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
    }
}

}  // namespace zarn::testing
