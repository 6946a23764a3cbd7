#include "cli/compile/build_watch.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/text/decimal.hpp"
#include "base/text/split.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/private_temp_root.hpp"
#include "platform/process/process_tree.hpp"
#include "platform/fs/running_program.hpp"

namespace zarn::cli::compile {

namespace {

namespace stdfs = std::filesystem;
using platform::process::ProcessEntry;
using OpenInput = BuildWatch::OpenInput;

// Often enough that a compiler reading a device at gigabytes a second is stopped within half a second;
// rarely enough that walking /proc (a few milliseconds for some hundred processes) costs little.
constexpr std::chrono::milliseconds k_watch_interval{250};
// Past half the bound memory can pass the rest of it between two looks: they come closer.
constexpr std::chrono::milliseconds k_near_bound_watch_interval{50};

constexpr std::size_t k_max_proc_text_bytes = 256 * 1024;

// A text file below /proc (their sizes read as 0, so they are read to their end).
std::string read_proc_text(const std::string& path) {
    const platform::fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd.valid()) {
        return text;
    }
    std::array<char, 4096> buffer{};
    while (text.size() < k_max_proc_text_bytes) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count <= 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return text;
}

std::string link_target(const std::string& path) {
    std::array<char, 4096> buffer{};
    const ssize_t count = ::readlink(path.c_str(), buffer.data(), buffer.size());
    return count > 0 ? std::string(buffer.data(), static_cast<std::size_t>(count)) : std::string();
}

std::string proc_path(pid_t pid, std::string_view name) {
    return fmt::format("/proc/{}/{}", pid, name);
}

// The special files the process's descriptors open, past standard input, output and error.
std::vector<OpenInput> special_inputs_of(pid_t pid) {
    std::vector<OpenInput> inputs;
    const auto descriptors = platform::fs::folder_entries(proc_path(pid, "fd"));
    if (!descriptors) {
        return inputs;
    }
    for (const platform::fs::FolderEntry& descriptor : *descriptors) {
        const auto number = text::parse_ascii_digits(descriptor.path.filename().native());
        if (!number || *number <= 2) {
            continue;
        }
        const std::string& entry = descriptor.path.native();
        struct stat status {};
        if (platform::fs::disk::look_following(entry.c_str(), status) != 0) {
            continue;
        }
        if (std::string target = link_target(entry); is_special_input(target, status)) {
            inputs.push_back({pid, *number, std::move(target)});
        }
    }
    return inputs;
}

// The file a process waits to open: a named pipe blocks its reader's open until a writer comes, and
// then no descriptor shows it. The name is read from the open call's argument in the process's memory.
std::optional<OpenInput> pipe_being_opened(pid_t pid) {
    if (read_proc_text(proc_path(pid, "wchan")) != "wait_for_partner") {
        return std::nullopt;
    }
    // "<number> <argument 1> ... <argument 6> <stack> <program counter>", the arguments in hexadecimal.
    const std::string call = read_proc_text(proc_path(pid, "syscall"));
    const std::vector<std::string_view> fields = text::split_all(call, ' ');
    const auto number = fields.empty() ? std::nullopt : text::parse_ascii_digits(fields[0]);
    std::size_t path_field = 0;
#ifdef SYS_open
    if (number == SYS_open) {
        path_field = 1;
    }
#endif
    if (number == SYS_openat) {
        path_field = 2;
    }
    OpenInput opening{pid, UINT64_MAX, "(a named pipe)"};
    std::uint64_t address = 0;
    if (path_field == 0 || fields.size() <= path_field || !fields[path_field].starts_with("0x") ||
        std::from_chars(fields[path_field].data() + 2, fields[path_field].data() + fields[path_field].size(),
                        address, 16)
                .ec != std::errc()) {
        return opening;
    }
    const platform::fs::Fd memory(::open(proc_path(pid, "mem").c_str(), O_RDONLY | O_CLOEXEC));
    std::array<char, 4096> path{};
    const ssize_t count =
        memory.valid() ? ::pread(memory.get(), path.data(), path.size(), static_cast<off_t>(address)) : -1;
    if (count > 0) {
        const std::string_view text(path.data(), static_cast<std::size_t>(count));
        if (const std::size_t end = text.find('\0'); end != std::string_view::npos && end > 0) {
            opening.target = std::string(text.substr(0, end));
        }
    }
    return opening;
}

// The arguments of a process, split at their NUL bytes.
std::vector<std::string> command_line(pid_t pid) {
    const std::string text = read_proc_text(proc_path(pid, "cmdline"));
    std::vector<std::string> words;
    for (const std::string_view word : text::split_all(text, '\0')) {
        words.emplace_back(word);
    }
    // Each argument ends with its NUL.
    if (!words.empty() && words.back().empty()) {
        words.pop_back();
    }
    return words;
}

// The source a compile command reads: the file before its "-o", else its first file argument.
std::string source_of(const std::vector<std::string>& command) {
    for (std::size_t at = 1; at + 1 < command.size(); ++at) {
        if (command[at + 1] == "-o" && platform::fs::disk::is_file(command[at])) {
            return command[at];
        }
    }
    for (std::size_t at = 1; at < command.size(); ++at) {
        if (platform::fs::disk::is_file(command[at])) {
            return command[at];
        }
    }
    return command.empty() ? std::string() : command.front();
}

// `pid` and its ancestors as far as the list knows them, the parent after each child.
std::vector<pid_t> parent_line(const std::vector<ProcessEntry>& processes, pid_t pid) {
    std::map<pid_t, pid_t> parents;
    for (const ProcessEntry& entry : processes) {
        parents.emplace(entry.pid, entry.parent);
    }
    std::vector<pid_t> line{pid};
    // Bounded: a snapshot taken while processes end and start may hold a loop.
    for (auto found = parents.find(pid); found != parents.end() && line.size() <= processes.size();
         found = parents.find(found->second)) {
        line.push_back(found->second);
    }
    return line;
}

// The command this process started whose tree holds `pid`: the compiler driver of a compiler proper.
std::vector<std::string> started_command(const std::vector<ProcessEntry>& processes, pid_t pid) {
    const std::vector<pid_t> line = parent_line(processes, pid);
    for (std::size_t at = 0; at + 1 < line.size(); ++at) {
        if (line[at + 1] == ::getpid()) {
            return command_line(line[at]);
        }
    }
    return command_line(pid);
}

// What this build's programs hold with those of the builds beside it, and whether this build is the
// one to stop when that passes the bound: the one using the most (the lowest pid among equals), so that
// a runaway build ends before the small ones beside it, and the next look finds the rest within the
// bound or stops the next largest.
struct SharedMemory {
    std::uint64_t together = 0;
    bool largest = true;
};

SharedMemory shared_memory(const std::vector<ProcessEntry>& processes, std::uint64_t own,
                           const std::vector<pid_t>& others) {
    SharedMemory shared{own, true};
    for (const pid_t sibling : others) {
        const std::uint64_t theirs = platform::process::tree_resident_bytes(processes, sibling);
        shared.together += theirs;
        if (theirs > own || (theirs == own && sibling < ::getpid())) {
            shared.largest = false;
        }
    }
    return shared;
}

// The folder of the ledger, below the user's private temporary folder; none when that cannot be had.
stdfs::path ledger_folder() {
    const auto root = platform::fs::private_temp_root();
    return root ? *root / "build-ledger" : stdfs::path();
}

std::string ledger_entry_name(pid_t pid, std::uint64_t start_time) {
    return fmt::format("{}-{}", pid, start_time);
}

// The process an entry names, in the one spelling a build writes; none for any other name.
struct NamedProcess {
    pid_t pid = 0;
    std::uint64_t start_time = 0;
};

std::optional<NamedProcess> named_process(std::string_view name) {
    const std::size_t dash = name.find('-');
    const auto pid =
        dash == std::string_view::npos ? std::nullopt : text::parse_ascii_digits(name.substr(0, dash));
    const auto start_time = pid ? text::parse_ascii_digits(name.substr(dash + 1)) : std::nullopt;
    if (!start_time || *pid == 0 || *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
        return std::nullopt;
    }
    const NamedProcess named{static_cast<pid_t>(*pid), *start_time};
    return ledger_entry_name(named.pid, named.start_time) == name ? std::optional(named) : std::nullopt;
}

// Whether the entry itself is what a build of this user writes: an ordinary file it owns.
bool is_own_entry_file(const stdfs::path& entry) {
    const Result<struct stat> status = platform::fs::stat_no_follow(entry);
    return status && S_ISREG(status->st_mode) && status->st_uid == ::getuid();
}

std::optional<std::uint64_t> memory_setting() {
    const char* value = std::getenv(k_build_memory_limit_variable);
    const auto parsed = value != nullptr ? text::parse_ascii_digits(value) : std::nullopt;
    constexpr std::uint64_t k_max_mib = UINT64_MAX >> 20;
    return parsed && *parsed > 0 && *parsed <= k_max_mib ? std::optional(*parsed << 20) : std::nullopt;
}

}  // namespace

BuildMemoryBound build_memory_bound() {
    if (const auto configured = memory_setting()) {
        return {*configured, true};
    }
    const auto pages = static_cast<std::uint64_t>(std::max(::sysconf(_SC_PHYS_PAGES), 0L));
    // What is left serves the desktop and the rest of the program: builds of many jobs still fit.
    return {pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 4 * 3, false};
}

bool reads_sources(std::string_view program_name) {
    for (const std::string_view name : {"cc1", "cc1plus", "cc1obj", "cc1objplus", "as"}) {
        if (program_name == name) {
            return true;
        }
    }
    return program_name.ends_with("-as");
}

bool is_special_input(std::string_view target, const struct stat& status) {
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return !(S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3));
    }
    if (S_ISFIFO(status.st_mode)) {
        // Unnamed pipes ("pipe:[N]") carry a tool's own output to the next tool.
        return target.starts_with('/');
    }
    for (const std::string_view root : {"/proc/", "/sys/"}) {
        if (target.starts_with(root)) {
            return true;
        }
    }
    return false;
}

BuildLedger::BuildLedger() : BuildLedger(ledger_folder(), platform::fs::k_running_program_link) {}

BuildLedger::BuildLedger(stdfs::path folder, const stdfs::path& program) {
    struct stat status {};
    const auto self = platform::process::process_entry(::getpid());
    if (folder.empty() || !platform::fs::ensure_private_folder(folder, ::getuid()) ||
        platform::fs::disk::look_following(program.c_str(), status) != 0 || !self) {
        return;
    }
    m_folder = std::move(folder);
    m_program_device = status.st_dev;
    m_program_inode = status.st_ino;
    const stdfs::path entry = m_folder / ledger_entry_name(self->pid, self->start_time);
    const platform::fs::Fd made(
        ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.valid()) {
        m_entry = entry;
    }
}

BuildLedger::~BuildLedger() {
    if (!m_entry.empty()) {
        std::error_code error;
        stdfs::remove(m_entry, error);
    }
}

bool BuildLedger::runs_program(const ProcessEntry& process) const {
    struct stat status {};
    if (platform::fs::disk::look_following(proc_path(process.pid, "exe").c_str(), status) != 0 ||
        status.st_dev != m_program_device || status.st_ino != m_program_inode) {
        return false;
    }
    // The program looked at is the listed process's only while the pid has not passed to another.
    const auto now = platform::process::process_entry(process.pid);
    return now && now->start_time == process.start_time;
}

std::vector<BuildLedger::Entry> BuildLedger::entries() const {
    std::vector<Entry> named;
    if (m_folder.empty()) {
        return named;
    }
    const auto entries = platform::fs::list_folder_entries(m_folder);
    if (!entries) {
        return named;
    }
    for (const platform::fs::FolderEntry& item : *entries) {
        if (const auto process = named_process(item.path.filename().string())) {
            named.push_back({item.path, process->pid, process->start_time});
        }
    }
    return named;
}

std::vector<pid_t> BuildLedger::others(const std::vector<Entry>& entries,
                                       const std::vector<ProcessEntry>& processes) const {
    std::vector<pid_t> running;
    std::map<pid_t, const ProcessEntry*> live;
    for (const ProcessEntry& process : processes) {
        if (process.state != 'Z') {
            live.emplace(process.pid, &process);
        }
    }
    // Their trees hold this build's own programs.
    const std::vector<pid_t> reader_line = parent_line(processes, ::getpid());
    for (const Entry& entry : entries) {
        const auto found = live.find(entry.pid);
        if (found == live.end() || found->second->start_time != entry.start_time) {
            // The entry of a build that was killed: its process is gone.
            std::error_code ignored;
            stdfs::remove(entry.path, ignored);
        } else if (std::ranges::find(reader_line, entry.pid) == reader_line.end() && is_own_entry_file(entry.path) &&
                   runs_program(*found->second)) {
            running.push_back(entry.pid);
        }
    }
    return running;
}

BuildWatch::BuildWatch(engine::build_services::BuildContext context, BuildMemoryBound bound,
                       SourceName shown_source)
    : m_context(std::move(context)),
      m_bound(bound),
      m_shown_source(std::move(shown_source)),
      m_thread([this](std::stop_token stop) { watch(stop); }) {}

std::optional<std::string> BuildWatch::finding() const {
    const std::lock_guard lock(m_mutex);
    return m_finding;
}

void BuildWatch::watch(const std::stop_token& stop) {
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, stop, m_near_bound ? k_near_bound_watch_interval : k_watch_interval,
                            [&stop] { return stop.stop_requested(); })) {
        lock.unlock();
        std::optional<std::string> found = inspect();
        lock.lock();
        if (found) {
            m_finding = std::move(found);
            lock.unlock();
            engine::build_services::request_build_cancel(*m_context);
            return;
        }
    }
}

std::optional<std::string> BuildWatch::inspect() {
    const std::vector<BuildLedger::Entry> ledger = m_ledger.entries();
    std::vector<pid_t> roots;
    for (const BuildLedger::Entry& entry : ledger) {
        roots.push_back(entry.pid);
    }
    roots.push_back(::getpid());
    // The programs a build starts take groups of their own, so its group holds its descendants alone:
    // the trees of this build and of the ledger's tell what the whole list would, at a few reads.
    auto listed = platform::process::list_process_trees(roots);
    const std::vector<ProcessEntry> processes = listed ? std::move(*listed) : platform::process::list_processes();
    const std::uint64_t resident = platform::process::tree_resident_bytes(processes, ::getpid());
    std::set<OpenInput> special;
    const OpenInput* held = nullptr;
    for (const pid_t member : platform::process::tree_members(processes, ::getpid())) {
        if (!reads_sources(stdfs::path(link_target(proc_path(member, "exe"))).filename().string())) {
            continue;
        }
        std::vector<OpenInput> inputs = special_inputs_of(member);
        if (auto opening = pipe_being_opened(member)) {
            inputs.push_back(std::move(*opening));
        }
        for (OpenInput& input : inputs) {
            const auto [at, inserted] = special.insert(std::move(input));
            // A compiler reads a few bytes of /dev/urandom for a seed and closes it at once; an include
            // keeps its device open while it reads without end.
            if (inserted && (!held || m_special_inputs.contains(*at))) {
                held = &*at;
            }
        }
    }
    const SharedMemory shared = shared_memory(processes, resident, m_ledger.others(ledger, processes));
    // Memory that grew by as much again before the next look would pass half the bound: an expansion on a
    // quick machine takes hundreds of MiB between two looks of the standard interval.
    const std::uint64_t growth = shared.together > m_last_together ? shared.together - m_last_together : 0;
    m_last_together = shared.together;
    m_near_bound = shared.together + growth > m_bound.bytes / 2;
    const bool over_bound = shared.together > m_bound.bytes && shared.largest;
    // A device that fills the memory is named as the cause.
    if (held && (m_special_inputs.contains(*held) || over_bound)) {
        return fmt::format(
            "{}: refusing to compile #include \"{}\": it names a device or other special file, not a "
            "source file",
            m_shown_source(source_of(started_command(processes, held->pid))), held->target);
    }
    m_special_inputs = std::move(special);
    if (!over_bound) {
        return std::nullopt;
    }
    const std::uint64_t mib = m_bound.bytes >> 20;
    if (m_bound.from_setting) {
        return fmt::format(
            "The build was stopped: its programs together used more than {} MiB of memory (the bound {} sets)",
            mib, k_build_memory_limit_variable);
    }
    return fmt::format(
        "The build was stopped: its programs together used more than {} MiB of memory, three quarters of this "
        "machine's memory (set {} for another bound)",
        mib, k_build_memory_limit_variable);
}

}  // namespace zarn::cli::compile
