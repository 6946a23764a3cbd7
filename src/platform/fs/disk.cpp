#include "platform/fs/disk.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>

namespace zarn::platform::fs {

std::atomic<Disk*> detail::installed_disk{nullptr};

namespace {

constexpr std::int64_t k_ns_per_second = 1'000'000'000;

std::int64_t nanoseconds(const std::timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * k_ns_per_second + time.tv_nsec;
}

std::timespec timespec_of(std::int64_t ns) {
    std::int64_t seconds = ns / k_ns_per_second;
    std::int64_t rest = ns % k_ns_per_second;
    if (rest < 0) {
        rest += k_ns_per_second;
        --seconds;
    }
    return {static_cast<std::time_t>(seconds), static_cast<long>(rest)};
}

std::int64_t kernel_now_ns(clockid_t clock) {
    std::timespec now{};
    ::clock_gettime(clock, &now);
    return nanoseconds(now);
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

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

// The setting is read once, before main: the programs a test starts see the clock it had moved to.
Disk* disk_from_setting() {
    const char* text = std::getenv(std::string(k_file_clock_setting).c_str());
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

void ClockJumps::jump(std::int64_t ahead_ns) {
    // Every stamp put so far is no later than the fine clock; every one put after the coarse clock has
    // passed it is later.
    const std::int64_t at = kernel_now_ns(CLOCK_REALTIME);
    while (kernel_now_ns(CLOCK_REALTIME_COARSE) <= at) {
        std::this_thread::yield();
    }
    const std::int64_t before = m_jumps.empty() ? 0 : m_jumps.back().ahead_ns;
    m_jumps.push_back({at, before + ahead_ns});
}

std::timespec ClockJumps::stamp(const std::timespec& kernel) const {
    const std::int64_t ns = nanoseconds(kernel);
    std::int64_t ahead = 0;
    for (const Jump& jump : m_jumps) {
        if (jump.at_ns >= ns) {
            break;
        }
        ahead = jump.ahead_ns;
    }
    return timespec_of(ns + ahead);
}

std::timespec ClockJumps::now() const {
    const std::int64_t ahead = m_jumps.empty() ? 0 : m_jumps.back().ahead_ns;
    return timespec_of(kernel_now_ns(CLOCK_REALTIME_COARSE) + ahead);
}

std::string ClockJumps::text() const {
    std::string text;
    for (const Jump& jump : m_jumps) {
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(jump.at_ns) + '+' + std::to_string(jump.ahead_ns);
    }
    return text;
}

std::optional<ClockJumps> ClockJumps::parse(std::string_view text) {
    ClockJumps parsed;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t plus = item.find('+');
        if (plus == std::string_view::npos) {
            return std::nullopt;
        }
        const auto at = number(item.substr(0, plus));
        const auto ahead = number(item.substr(plus + 1));
        if (!at || !ahead || (!parsed.m_jumps.empty() && (*at <= parsed.m_jumps.back().at_ns ||
                                                         *ahead < parsed.m_jumps.back().ahead_ns))) {
            return std::nullopt;
        }
        parsed.m_jumps.push_back({*at, *ahead});
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) {
            return std::nullopt;
        }
    }
    return parsed;
}

disk::Kind disk::kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return Kind::file;
    }
    if (S_ISDIR(mode)) {
        return Kind::folder;
    }
    return S_ISLNK(mode) ? Kind::link : Kind::special;
}

disk::Entry disk::entry(const std::filesystem::path& path, Links links) {
    struct stat status {};
    if (look(AT_FDCWD, path.c_str(), status, links == Links::own ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        return {.error = errno == ENOENT || errno == ENOTDIR ? 0 : errno};
    }
    std::timespec modified = status.st_mtim;
    std::timespec changed = status.st_ctim;
    if (Disk* other = in_place()) {
        other->show_times(status.st_dev, modified, changed);
    }
    return {.kind = kind_of(status.st_mode), .size = static_cast<std::uint64_t>(status.st_size),
            .modified = modified};
}

DiskInPlace::DiskInPlace(Disk& disk) : m_before(detail::installed_disk.exchange(&disk)) {}

DiskInPlace::~DiskInPlace() {
    detail::installed_disk.store(m_before, std::memory_order_release);
}

}  // namespace zarn::platform::fs
