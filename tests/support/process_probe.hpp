#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/fd.hpp"

namespace zarn::testing {

// True while the process exists and has not ended: a zombie, whose parent has not reaped it yet, counts
// as ended. The one test of whether a process lives; a bare kill(pid, 0) would see zombies as alive.
bool process_alive(pid_t pid);

// The NUL-separated command line of a process; empty once it is gone, also while it is being read.
std::string command_line_of(pid_t pid);

// The processes (this one aside) with an argument that names `path` or a file below it: "-P/dev/pts/3"
// and "--build-path=/tmp/x/build" name "/dev/pts/3" and "/tmp/x", "-P/dev/pts/31" names no "/dev/pts/3".
// Other tests run beside this one with paths of their own, so a bare substring would find theirs.
std::vector<pid_t> processes_naming(const std::filesystem::path& path);

// The processes below `ancestor` (its children, their children, ...) as /proc shows them now.
std::vector<pid_t> descendants_of(pid_t ancestor);

// Waits (with `eventually`'s patience unless told) for the process to end: a killed process may run on
// for a moment before the signal takes it. True once it has ended.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds patience = std::chrono::seconds(30));

// The process ids a test script appends to `file`, one per line, once `count` of them are there.
std::vector<pid_t> wait_for_pids(const std::filesystem::path& file, std::size_t count,
                                 std::chrono::milliseconds patience = std::chrono::seconds(30));

// How long a test waits for a process of idle priority: it runs only on processors nothing else wants,
// which on a busy two-processor machine may be none for longer than a usual wait.
inline constexpr std::chrono::minutes k_idle_patience{10};

// A shell line that starts a tree whose members append their pids to `file`: a background child, one in a
// new session, a new-session child that has its own child, and the shell itself (5 pids in all).
std::string tree_script(const std::filesystem::path& file);

// Kills whatever of the listed processes is still alive when the test ends, passed or not. Each is held
// by a descriptor from when it is added: by then its number may name another test's process, since
// busy machines reuse process numbers within seconds.
class ProcessSweeper {
public:
    ~ProcessSweeper();
    void add(const std::vector<pid_t>& pids);

private:
    std::vector<platform::fs::Fd> m_processes;
};

}  // namespace zarn::testing
