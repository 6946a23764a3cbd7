#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"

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
    bool idle_priority = false;
    // Descriptors the program keeps at their own numbers, beside the standard streams.
    std::vector<int> passed_descriptors;
    // Where the child writes its process group before it runs the program (shared memory others read).
    std::atomic<pid_t>* group_slot = nullptr;
};

// Starts the plan in its own process group, with default signal handling, sent SIGKILL when this
// program ends. The child's pid, or the errno that kept the program from starting (the child is reaped
// then).
std::expected<pid_t, int> launch(const LaunchPlan& plan);

// A record file: its name in a folder held open, so that every version is written where the first was;
// `path` names it in messages.
struct GroupRecordFile {
    fs::Fd folder;
    std::string name;
    std::filesystem::path path;
};

// The file where the group id and start time of each running child are kept from now on, below the line
// `header` (none: nowhere); see `ChildGroupRecord`. Fails when the first version cannot be written.
[[nodiscard]] Result<void> record_child_groups_in(std::optional<GroupRecordFile> file, std::string header);
// Adds the line of a child just started to that record, when there is one.
void record_child_group(pid_t pid);
// Takes the line of a child whose group has ended out of that record.
void forget_child_group(pid_t pid);

// The paths execvp would try for `program`: the program itself when it names a path, else each folder
// of PATH (the system's default path when PATH is unset) joined with it.
std::vector<std::string> program_candidates(const std::string& program);

}  // namespace zarn::platform::process
