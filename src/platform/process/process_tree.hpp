#pragma once

#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarn::platform::process {

// What a tree kill did, in the shape the build engine reports: `success` when the signal reached the
// process group, `status` 0 then or the errno of the failed group kill, `detail` the system's text of
// a failure and empty otherwise.
struct TerminationOutcome {
    std::string detail;
    std::optional<std::int32_t> status;
    std::uint32_t pid = 0;
    bool success = false;

    friend bool operator==(const TerminationOutcome&, const TerminationOutcome&) = default;
};

// One process as /proc shows it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    // Clock ticks after boot when it started: with the pid, names one process for the whole boot.
    std::uint64_t start_time = 0;
    // The state letter: 'Z' for a zombie, which has ended and waits to be reaped.
    char state = 'R';
    // The device number of its controlling terminal; 0 for none.
    dev_t terminal = 0;
};

// The processes of the tree rooted at `root`: members of its process group and every descendant of the
// root or of a group member, also those that moved to another group or session. Excludes `root` itself.
std::set<pid_t> tree_members(const std::vector<ProcessEntry>& processes, pid_t root);

// The resident memory of the tree's members now, in bytes (members that end meanwhile count nothing).
std::uint64_t tree_resident_bytes(const std::vector<ProcessEntry>& processes, pid_t root);

// Every process /proc lists now (entries that vanish while reading are skipped).
std::vector<ProcessEntry> list_processes();

// The processes of the trees rooted at `roots` as /proc shows them now: each root, its descendants as the
// children files of their threads list them (whatever group or session they moved to), and the
// ancestors of each root. Over it, `tree_members` of a root finds what it finds over the whole list, but
// for members of the root's group that descend from no root. None when the kernel keeps no children
// files, where only the whole list can tell.
std::optional<std::vector<ProcessEntry>> list_process_trees(const std::vector<pid_t>& roots);

// The process with this pid as /proc shows it now; none once it is gone.
std::optional<ProcessEntry> process_entry(pid_t pid);

// Kills the tree of a child started in its own group (pid = group id): stops the descendants first so
// none can fork away meanwhile, then sends SIGKILL to the group and to each descendant. Never targets the
// calling process or its group. Reaping stays with the child's owner.
TerminationOutcome kill_process_tree(std::uint32_t pid);

}  // namespace zarn::platform::process
