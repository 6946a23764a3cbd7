#pragma once

#include <filesystem>
#include <string>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/temp_file.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::platform::process {

// This run's record of the process groups of its children, in a file of `folder` named by the run's pid
// and start time: a line "<group id> <start time>" for each running child, whose pid is its group id; a
// child's line goes when its group has ended, so the file holds only the live groups. While the record
// lives a sentinel process waits for this run to end: should it end without ending its children (killed
// by SIGKILL), the sentinel kills their groups at once. Its destruction removes the record (the children
// are gone then) and ends the sentinel. The folder (made when missing, in a folder that exists) is
// reached with no link, like a sweep's: a link in its place is refused, and nothing is written through it.
class ChildGroupRecord {
public:
    static Result<ChildGroupRecord> start(const fs::SweptFolder& folder);

    ChildGroupRecord(ChildGroupRecord&& other) noexcept;
    ChildGroupRecord& operator=(ChildGroupRecord&&) = delete;
    ~ChildGroupRecord();

private:
    ChildGroupRecord(fs::Fd folder, std::string name, GroupSentinel sentinel);

    fs::Fd m_folder;
    std::string m_name;
    GroupSentinel m_sentinel;
};

// Ends what earlier runs recorded in `folder` and left running: for each record of a run that is gone (no
// process with its pid and start time, or one that has ended and waits to be reaped; records of an earlier
// boot are dropped), the tree of each recorded group whose leader still runs with the recorded start time,
// which proves it that run's child. Nothing else is touched, and nothing behind a link: the folder is
// reached as `ChildGroupRecord` reaches it, a record that is a link is removed as itself. The records of
// ended runs are removed; the number of trees ended.
std::size_t end_leftover_child_groups(const fs::SweptFolder& folder);

}  // namespace zarn::platform::process
