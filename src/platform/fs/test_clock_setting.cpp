// Linked only into the test builds of the programs a test starts (never into a shipped one): their file
// layer takes the clock the test moved on from `k_file_clock_setting`.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/fs/clock_jumps.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::platform::fs::testing {
namespace {

// The kernel's disk with the clock a test moved on, in a program that test started.
class JumpedDisk final : public KernelDisk {
public:
    explicit JumpedDisk(ClockJumps jumps) : m_jumps(std::move(jumps)) {}

    void show_times(dev_t, std::timespec& modified, std::timespec& changed) override {
        modified = m_jumps.stamp(modified);
        changed = m_jumps.stamp(changed);
    }

    std::timespec now() override { return m_jumps.now(); }

    std::chrono::system_clock::time_point wall_now() override {
        return std::chrono::system_clock::now() + std::chrono::nanoseconds(m_jumps.ahead_ns());
    }

private:
    const ClockJumps m_jumps;
};

// The setting is read once, before main: a test build of a program sees the clock its test had moved to.
Disk* disk_from_setting() {
    // The literal itself, ended by its NUL: the name is whole in the program, where a test finds it.
    const char* text = std::getenv(k_file_clock_setting.data());
    if (text == nullptr) {
        return nullptr;
    }
    std::optional<ClockJumps> jumps = ClockJumps::parse(text);
    if (!jumps || jumps->jumps().empty()) {
        return nullptr;
    }
    static JumpedDisk jumped(std::move(*jumps));
    return &jumped;
}

[[maybe_unused]] const bool g_setting_read = [] {
    if (Disk* jumped = disk_from_setting()) {
        detail::installed_disk.store(jumped, std::memory_order_release);
    }
    return true;
}();

}  // namespace
}  // namespace zarn::platform::fs::testing
