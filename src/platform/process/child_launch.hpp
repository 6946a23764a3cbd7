#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform::process {

// How the child sets up one standard stream before it runs the program.
struct StreamSetup {
    enum class Kind { keep, open_null, duplicate } kind = Kind::keep;
    int source_fd = -1;  // for `duplicate`
};

// Everything a child needs, prepared before it is started: between the start and the program only
// system calls run, no allocation or lock.
struct LaunchPlan {
    // The paths to try in order (a PATH lookup already expanded); the first that starts wins.
    std::vector<std::string> candidates;
    std::vector<char*> argv;
    std::vector<char*> envp;
    StreamSetup streams[3];
    std::optional<std::string> working_directory;
    std::optional<rlimit> address_space;
    std::optional<rlimit> cpu_time;
};

// Starts the plan in its own process group, with default signal handling, sent SIGKILL when this
// program ends. The child's pid, or the errno that kept the program from starting (the child is reaped
// then).
std::expected<pid_t, int> launch(const LaunchPlan& plan);

// Where the group id and start time of each child started from now on are written (-1: nowhere); see
// `ChildGroupRecord`.
void record_child_groups_to(int fd);
// Writes the line of a child just started to that record, when there is one.
void record_child_group(pid_t pid);

// The paths execvp would try for `program`: the program itself when it names a path, else each folder
// of PATH (the system's default path when PATH is unset) joined with it.
std::vector<std::string> program_candidates(const std::string& program);

}  // namespace zarn::platform::process
