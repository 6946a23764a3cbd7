/*
 * Keeps a list of this run's child process groups on disk and, in a later run, ends the groups a
 * vanished run left behind. `ChildGroupRecord::start` makes the folder, starts the sentinel and
 * switches recording on; the destructor switches it off and unlinks the file.
 * `end_leftover_child_groups` reads the same format back: the file name shows whether the owning
 * run is gone, the first line whether its ids belong to this boot, and the start time beside a
 * group id whether its leader is still the recorded process. A group that fails one of these
 * checks is left alone.
 */
#include "platform/process/leftover_groups.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/process/child_launch.hpp"
#include "platform/process/process_tree.hpp"

namespace zarn::platform::process {

namespace {

namespace stdfs = std::filesystem;

// Far more than a run writes; a larger file is not one of ours.
constexpr std::size_t k_max_record_bytes = 64 * 1024 * 1024;
constexpr std::string_view k_boot_prefix = "boot ";

// Empty when the id cannot be read; the sweep then matches no record and ends nothing.
std::string boot_id() {
    auto text = fs::read_file_following_links_bounded("/proc/sys/kernel/random/boot_id", 256);
    if (!text) {
        return {};
    }
    // The kernel ends the id with a newline, while the sweep compares it with a first line already
    // cut at its newline.
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) {
        text->pop_back();
    }
    return *text;
}

// "<a><separator><b>" as two numbers, nothing more.
template <class First, class Second>
std::optional<std::pair<First, Second>> number_pair(std::string_view text, char separator) {
    // Splits at the first separator: "4211-90500" gives 4211 and 90500. Text after the second
    // number, as in "4211-90500.tmp", stops the parse before the end and gives nullopt.
    const auto split = text.find(separator);
    if (split == std::string_view::npos) {
        return std::nullopt;
    }
    First first{};
    Second second{};
    const auto* end = text.data() + split;
    if (std::from_chars(text.data(), end, first).ptr != end) {
        return std::nullopt;
    }
    const auto* second_end = text.data() + text.size();
    if (std::from_chars(end + 1, second_end, second).ptr != second_end) {
        return std::nullopt;
    }
    return std::pair{first, second};
}

// A killed run that its parent has not reaped yet has ended all the same: its record is a leftover.
bool runs_now(pid_t pid, std::uint64_t start_time) {
    // The pid alone is not enough, since the system reuses pids: a process with the same pid but
    // another start time is a different one.
    const auto entry = process_entry(pid);
    return entry && entry->start_time == start_time && entry->state != 'Z';
}

// Whether a member of the tree of `group` still runs: a zombie has ended and only waits to be reaped.
bool has_living_member(pid_t group) {
    // Membership and state come from one snapshot, so both describe the same moment.
    const std::vector<ProcessEntry> processes = list_processes();
    const std::set<pid_t> members = tree_members(processes, group);
    return std::ranges::any_of(processes, [&](const ProcessEntry& entry) {
        return entry.state != 'Z' && members.contains(entry.pid);
    });
}

// Ends the recorded groups of one run that is gone; the number of trees ended.
std::size_t end_recorded_groups(std::string_view lines) {
    std::size_t ended = 0;
    while (!lines.empty()) {
        const auto end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        // A last line without a newline is still taken whole, and the loop ends after it. If it
        // was cut short, say "4211 905" for "4211 90500", the start time check below rejects it.
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        const auto group = number_pair<pid_t, std::uint64_t>(line, ' ');
        // Pid 1 is init, and zero or less names no single process, so none of these can be a
        // child's group.
        if (!group || group->first <= 1) {
            continue;
        }
        const auto leader = process_entry(group->first);
        if (!leader || leader->start_time != group->second || leader->group != group->first) {
            continue;
        }
        // An ended leader that nobody reaped yet still proves its group; only the living count.
        const bool running = leader->state != 'Z' || has_living_member(group->first);
        if (running && kill_process_tree(static_cast<std::uint32_t>(group->first)).success) {
            ++ended;
        }
    }
    return ended;
}

}  // namespace

Result<ChildGroupRecord> ChildGroupRecord::start(const fs::SweptFolder& folder) {
    const stdfs::path shown = folder.root / folder.below;
    if (auto above = fs::open_swept_folder({folder.root, folder.below.parent_path()});
        !above || (::mkdirat(above->get(), folder.below.filename().c_str(), 0700) != 0 && errno != EEXIST)) {
        return fail("cannot create {}: {}", shown.string(), std::generic_category().message(errno));
    }
    // EEXIST says only that the name is taken, perhaps by a link or a plain file; this open
    // decides whether it is a folder that may be used.
    auto opened = fs::open_swept_folder(folder);
    if (!opened) {
        return fail("cannot open {}: {}", shown.string(), opened.error().text());
    }
    const auto self = process_entry(::getpid());
    if (!self) {
        return fail("cannot read this process's start time");
    }
    std::string name = fmt::format("{}-{}", self->pid, self->start_time);
    auto sentinel = GroupSentinel::start();
    if (!sentinel) {
        return std::unexpected(sentinel.error());
    }
    // Two owners need the folder: the recorder takes this duplicate, and the returned object keeps
    // the original to unlink the record later. Close-on-exec keeps the duplicate out of programs
    // the children execute.
    fs::Fd kept(::fcntl(opened->get(), F_DUPFD_CLOEXEC, 0));
    if (!kept.valid()) {
        return fail("cannot open {}: {}", shown.string(), std::generic_category().message(errno));
    }
    if (const auto written = record_child_groups_in(GroupRecordFile{std::move(kept), name, shown / name},
                                                    fmt::format("{}{}\n", k_boot_prefix, boot_id()));
        !written) {
        [[maybe_unused]] const auto stopped = record_child_groups_in(std::nullopt, {});
        return fail("cannot write {}: {}", (shown / name).string(), written.error().message);
    }
    return ChildGroupRecord(std::move(*opened), std::move(name), std::move(*sentinel));
}

ChildGroupRecord::ChildGroupRecord(fs::Fd folder, std::string name, GroupSentinel sentinel)
    : m_folder(std::move(folder)), m_name(std::move(name)), m_sentinel(std::move(sentinel)) {}

ChildGroupRecord::ChildGroupRecord(ChildGroupRecord&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_name(std::move(other.m_name)), m_sentinel(std::move(other.m_sentinel)) {}

ChildGroupRecord::~ChildGroupRecord() {
    // A moved-from object holds no folder, so only the last owner stops the recording and removes
    // the file.
    if (!m_folder.valid()) {
        return;
    }
    // Recording stops before the unlink, or a child started or ended in between could write the
    // file again. The sentinel, a member, is destroyed only after this body.
    [[maybe_unused]] const auto stopped = record_child_groups_in(std::nullopt, {});
    ::unlinkat(m_folder.get(), m_name.c_str(), 0);
}

std::size_t end_leftover_child_groups(const fs::SweptFolder& place) {
    const auto folder = fs::open_swept_folder(place);
    if (!folder) {
        return 0;
    }
    const auto entries = fs::list_folder_entries(*folder, place.root / place.below);
    if (!entries) {
        return 0;
    }
    std::size_t ended = 0;
    const std::string boot = boot_id();
    for (const fs::FolderEntry& entry : *entries) {
        const std::string name = entry.path.filename().string();
        const auto owner = number_pair<pid_t, std::uint64_t>(name, '-');
        // Skips names that are not records as well as records of runs still alive, this process's
        // own included, so a sweep may run beside other runs.
        if (!owner || runs_now(owner->first, owner->second)) {
            continue;
        }
        if (const auto record = fs::read_regular_file_bounded_at(*folder, name, k_max_record_bytes)) {
            const std::string_view text = *record;
            const auto first_end = text.find('\n');
            const std::string_view first = text.substr(0, first_end);
            // Pids are handed out afresh after a reboot, so ids from another boot prove nothing. A
            // record that fails this test, or cannot be read, has no group ended but is still
            // unlinked below.
            if (first_end != std::string_view::npos && first.starts_with(k_boot_prefix) &&
                first.substr(k_boot_prefix.size()) == boot && !boot.empty()) {
                ended += end_recorded_groups(text.substr(first_end + 1));
            }
        }
        // A record is a file; anything else of a record's name (a link, a folder) goes as itself or stays.
        ::unlinkat(folder->get(), name.c_str(), 0);
    }
    // A run killed while it replaced its record leaves the replacement behind.
    fs::remove_abandoned_atomic_writes(*folder, "");
    return ended;
}

}  // namespace zarn::platform::process
