#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/build_services/build_cancel.hpp"
#include "platform/process/process_tree.hpp"

namespace zarn::cli::compile {

// The setting for the memory the programs of the builds one user runs at once on the machine (from one
// application or several) may use together, in MiB (a positive whole number; anything else keeps the
// default: three quarters of the machine's memory).
inline constexpr const char* k_build_memory_limit_variable = "ZARN_BUILD_MEMORY_LIMIT_MIB";

struct BuildMemoryBound {
    std::uint64_t bytes = 0;
    bool from_setting = false;
};

// The bound the setting gives now, else three quarters of the machine's memory.
BuildMemoryBound build_memory_bound();

// Whether a program reads the sources and the files they include: the compilers proper and the assembler,
// by the name of their executable ("cc1plus", "avr-as").
bool reads_sources(std::string_view program_name);

// Whether an open file of such a program is no source: a device (but /dev/null), a named pipe, or a file
// below /proc or /sys. `target` is what the descriptor's link in /proc names, `status` what it opens.
bool is_special_input(std::string_view target, const struct stat& status);

// The builds of this user running now on the machine, whoever started them: each names itself by a file
// ("<pid>-<start time>") in "build-ledger", a private folder below the user's private temporary folder,
// while it runs. A file whose process is gone (a build that was killed) is removed by the next look.
// Without that folder a build counts alone.
//
// An entry is believed only for another build of the same program: an ordinary file of this user whose
// pid and start time name a live process that runs the very program file the reader runs (its device
// and inode, which no other program can take on), and that is neither the reader nor one of its
// ancestors. Whatever else the folder holds counts nothing: an entry naming any process would make that
// process's memory a build's, and the tree of PID 1 or of the application holds the reader's own, so
// that no build was ever the largest to stop.
class BuildLedger {
public:
    // The user's ledger, for the program this process runs.
    BuildLedger();
    // The ledger in `folder` (made when missing, refused unless private), for builds run by `program`.
    BuildLedger(std::filesystem::path folder, const std::filesystem::path& program);
    ~BuildLedger();
    BuildLedger(const BuildLedger&) = delete;
    BuildLedger& operator=(const BuildLedger&) = delete;

    // One entry of the folder: its file and the process its name names, running or not.
    struct Entry {
        std::filesystem::path path;
        pid_t pid = 0;
        std::uint64_t start_time = 0;
    };
    // The folder's entries that name a process, from one read of it. A look takes the processes it lists
    // and the builds it counts from the same read: an entry written between two reads would name a process
    // missing from the list and be removed as a killed build's.
    std::vector<Entry> entries() const;
    // The other builds' processes among `processes`, of `entries`.
    std::vector<pid_t> others(const std::vector<Entry>& entries,
                              const std::vector<platform::process::ProcessEntry>& processes) const;

private:
    // Whether `process`, live in the list, still runs the builds' program.
    bool runs_program(const platform::process::ProcessEntry& process) const;

    std::filesystem::path m_folder;
    std::filesystem::path m_entry;
    dev_t m_program_device = 0;
    ino_t m_program_inode = 0;
};

// Watches the programs this process starts, four times a second (twenty past half the bound), and ends the build of `context` when
// their resident memory, with that of the user's other builds (the ledger's), passes the bound and this build uses the
// most of it, or when a compiler or assembler among them holds a
// device or other special file open, or waits to open a named pipe, at two looks in a row (an include of
// such a file would feed it, or keep it waiting, without end, whichever way the include was written). The
// watch ends with its owner.
class BuildWatch {
public:
    // `shown_source` names a source the build compiles as the user knows it (the build's copy of a
    // sketch file as the sketch's own).
    using SourceName = std::function<std::string(const std::string&)>;
    BuildWatch(engine::build_services::BuildContext context, BuildMemoryBound bound, SourceName shown_source);
    // Stops watching; the thread is joined before the members it reads go.
    ~BuildWatch() = default;
    BuildWatch(const BuildWatch&) = delete;
    BuildWatch& operator=(const BuildWatch&) = delete;

    // Why the watch ended the build, the text the build fails with; none while it has not.
    std::optional<std::string> finding() const;

    // A special file a program of the build holds open (or waits to open: no descriptor).
    struct OpenInput {
        pid_t pid = 0;
        std::uint64_t descriptor = 0;
        std::string target;
        auto operator<=>(const OpenInput&) const = default;
    };

private:
    void watch(const std::stop_token& stop);
    std::optional<std::string> inspect();

    engine::build_services::BuildContext m_context;
    BuildLedger m_ledger;
    BuildMemoryBound m_bound;
    SourceName m_shown_source;
    std::set<OpenInput> m_special_inputs;  // found open at the last look; read by the watch only
    // Past half the bound at the last look, or heading there; a build starts near it, since it may grow by
    // hundreds of MiB before the first look of the standard interval. The watch's only.
    bool m_near_bound = true;
    std::uint64_t m_last_together = 0;     // what the builds held together at the last look; the watch's only
    mutable std::mutex m_mutex;
    std::optional<std::string> m_finding;
    std::condition_variable_any m_wake;
    std::jthread m_thread;
};

}  // namespace zarn::cli::compile
