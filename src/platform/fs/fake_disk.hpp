#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/clock_jumps.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::platform::fs::testing {

// The disk a test puts under the file layer while it lives: the kernel's files, a clock the test moves
// on by hand, file systems whose times are whole seconds, and changes made to a file at the moment the
// layer looks at, opens or lists it. The test builds of the programs the test starts see the same clock.
class FakeDisk final : public Disk {
public:
    FakeDisk();
    ~FakeDisk() override;
    FakeDisk(const FakeDisk&) = delete;
    FakeDisk& operator=(const FakeDisk&) = delete;

    // Moves the clock `ahead` on: whatever changed before is that much older.
    void advance(std::chrono::nanoseconds ahead);

    // Moves the clock past the settling time: every change made so far has settled.
    void settle();

    enum class Moment { looked, opened, listed };

    // Runs `action` once, just after the layer next looks at, opens or lists `path` (as the kernel
    // names it: links resolved in the folders on the way).
    void at(Moment moment, const std::filesystem::path& path, std::function<void()> action);

    // The next listing of `path` ends with the error `code` (an errno) after its entries were read.
    void fail_listing(const std::filesystem::path& path, int code);

    // The file system holding `path` keeps its times in whole seconds from now on.
    void whole_seconds(const std::filesystem::path& path);

    int look(int at, const char* name, struct stat& status, int flags) override;
    int open(int at, const char* name, int flags, std::uint64_t resolve) override;
    int listed(int folder) override;
    std::timespec now() override;
    std::chrono::system_clock::time_point wall_now() override;
    std::optional<std::int64_t> file_system_type(const char* path) override;
    void show_times(dev_t device, std::timespec& modified, std::timespec& changed) override;

private:
    struct Pending {
        Moment moment;
        std::string path;
        std::function<void()> action;
        int error = 0;
    };

    // The error the pending change ends the call with, 0 for none.
    int happened(Moment moment, int at, const char* name);

    KernelDisk m_kernel;
    std::mutex m_mutex;
    ClockJumps m_jumps;
    std::set<dev_t> m_whole_seconds;
    std::vector<Pending> m_pending;
    std::optional<std::string> m_setting_before;
    DiskInPlace m_in_place;
};

}  // namespace zarn::platform::fs::testing
