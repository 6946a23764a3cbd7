#include "platform/process/leftover_groups.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs/file_access.hpp"
#include "platform/process/child_launch.hpp"
#include "platform/process/process_tree.hpp"

namespace zarn::platform::process {

namespace {

namespace stdfs = std::filesystem;

// Far more than a run writes; a larger file is not one of ours.
constexpr std::size_t k_max_record_bytes = 64 * 1024 * 1024;
constexpr std::string_view k_boot_prefix = "boot ";

std::string boot_id() {
    auto text = fs::read_file_following_links_bounded("/proc/sys/kernel/random/boot_id", 256);
    if (!text) {
        return {};
    }
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) {
        text->pop_back();
    }
    return *text;
}

// "<a><separator><b>" as two numbers, nothing more.
template <class First, class Second>
std::optional<std::pair<First, Second>> number_pair(std::string_view text, char separator) {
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

bool runs_now(pid_t pid, std::uint64_t start_time) {
    const auto entry = process_entry(pid);
    return entry && entry->start_time == start_time;
}

// Ends the recorded groups of one run that is gone; the number of trees ended.
std::size_t end_recorded_groups(std::string_view lines) {
    std::size_t ended = 0;
    while (!lines.empty()) {
        const auto end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        const auto group = number_pair<pid_t, std::uint64_t>(line, ' ');
        if (!group || group->first <= 1) {
            continue;
        }
        const auto leader = process_entry(group->first);
        if (!leader || leader->start_time != group->second || leader->group != group->first) {
            continue;
        }
        // An ended leader that nobody reaped yet still proves its group; only the living count.
        const bool running = leader->state != 'Z' || !tree_members(list_processes(), group->first).empty();
        if (running && kill_process_tree(static_cast<std::uint32_t>(group->first)).success) {
            ++ended;
        }
    }
    return ended;
}

}  // namespace

Result<ChildGroupRecord> ChildGroupRecord::start(const stdfs::path& folder) {
    std::error_code error;
    stdfs::create_directories(folder, error);
    if (error) {
        return fail("cannot create {}: {}", folder.string(), error.message());
    }
    const auto self = process_entry(::getpid());
    if (!self) {
        return fail("cannot read this process's start time");
    }
    stdfs::path file = folder / fmt::format("{}-{}", self->pid, self->start_time);
    fs::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return fail("cannot create {}: {}", file.string(), std::generic_category().message(errno));
    }
    if (const auto written = fs::write_all(fd, fmt::format("{}{}\n", k_boot_prefix, boot_id())); !written) {
        return fail("cannot write {}: {}", file.string(), written.error().text());
    }
    record_child_groups_to(fd.get());
    return ChildGroupRecord(std::move(file), std::move(fd));
}

ChildGroupRecord::ChildGroupRecord(stdfs::path file, fs::Fd fd)
    : m_file(std::move(file)), m_fd(std::move(fd)) {}

ChildGroupRecord::ChildGroupRecord(ChildGroupRecord&& other) noexcept
    : m_file(std::move(other.m_file)), m_fd(std::move(other.m_fd)) {
    other.m_file.clear();
}

ChildGroupRecord::~ChildGroupRecord() {
    if (!m_fd.valid()) {
        return;
    }
    record_child_groups_to(-1);
    std::error_code ignored;
    stdfs::remove(m_file, ignored);
}

std::size_t end_leftover_child_groups(const stdfs::path& folder) {
    std::error_code error;
    std::size_t ended = 0;
    const std::string boot = boot_id();
    for (const auto& item : stdfs::directory_iterator(folder, error)) {
        const auto owner = number_pair<pid_t, std::uint64_t>(item.path().filename().string(), '-');
        if (!owner || runs_now(owner->first, owner->second)) {
            continue;
        }
        const auto record = fs::read_regular_file_bounded(item.path(), k_max_record_bytes);
        if (!record) {
            continue;
        }
        const std::string_view text = *record;
        const auto first_end = text.find('\n');
        const std::string_view first = text.substr(0, first_end);
        if (first_end != std::string_view::npos && first.starts_with(k_boot_prefix) &&
            first.substr(k_boot_prefix.size()) == boot && !boot.empty()) {
            ended += end_recorded_groups(text.substr(first_end + 1));
        }
        std::error_code ignored;
        stdfs::remove(item.path(), ignored);
    }
    return ended;
}

}  // namespace zarn::platform::process
