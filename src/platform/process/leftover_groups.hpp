#pragma once

#include <filesystem>
#include <string>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::platform::process {

// This run's record of the process groups of its children, in a file of `folder` named by the run's pid
// and start time: a line "<group id> <start time>" for each child, whose pid is its group id. While the
// record lives every child started is written to it; its destruction removes it (the children are gone
// then).
class ChildGroupRecord {
public:
    static Result<ChildGroupRecord> start(const std::filesystem::path& folder);

    ChildGroupRecord(ChildGroupRecord&& other) noexcept;
    ChildGroupRecord& operator=(ChildGroupRecord&&) = delete;
    ~ChildGroupRecord();

private:
    ChildGroupRecord(std::filesystem::path file, fs::Fd fd);

    std::filesystem::path m_file;
    fs::Fd m_fd;
};

// Ends what earlier runs recorded in `folder` and left running: for each record of a run that is gone
// (no process with its pid and start time; records of an earlier boot are dropped), the tree of each
// recorded group whose leader still runs with the recorded start time, which proves it that run's child.
// Nothing else is touched. The records of ended runs are removed; the number of trees ended.
std::size_t end_leftover_child_groups(const std::filesystem::path& folder);

}  // namespace zarn::platform::process
