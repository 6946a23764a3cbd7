#include "platform/serial/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace zarn::platform::serial {

struct SerialHandle::ExclusiveHold {
    explicit ExclusiveHold(fs::Fd own) : fd(std::move(own)) {}
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;
    // The exclusive flag belongs to the terminal, not to this open: left set, it would outlive us while
    // anyone else keeps the terminal open.
    ~ExclusiveHold() { ioctl(fd.get(), TIOCNXCL); }

    fs::Fd fd;
};

namespace {

using namespace std::chrono_literals;

Error errno_error() {
    return Error{std::strerror(errno)};
}

std::optional<speed_t> speed_of(std::uint32_t baud) {
    static constexpr std::array<std::pair<std::uint32_t, speed_t>, 27> k_speeds{{
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {4000000, B4000000},
    }};
    for (const auto& [rate, speed] : k_speeds) {
        if (rate == baud) {
            return speed;
        }
    }
    return std::nullopt;
}

Result<void> configure(int fd, speed_t speed) {
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
        return std::unexpected(errno_error());
    }
    cfmakeraw(&mode);
    mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    mode.c_cflag |= CS8 | CLOCAL | CREAD;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    cfsetispeed(&mode, speed);
    cfsetospeed(&mode, speed);
    if (tcsetattr(fd, TCSANOW, &mode) != 0) {
        return std::unexpected(errno_error());
    }
    return {};
}

Result<void> set_modem_line(int fd, int line, bool level) {
    if (ioctl(fd, level ? TIOCMBIS : TIOCMBIC, &line) != 0) {
        return std::unexpected(errno_error());
    }
    return {};
}

// Waits for the port to become ready for `events`: false on timeout.
Result<bool> wait_ready(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    while (true) {
        const int ready = poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready >= 0) {
            return ready > 0;
        }
        if (errno != EINTR) {
            return std::unexpected(errno_error());
        }
    }
}

}  // namespace

Result<SerialHandle> open_serial_port(const std::filesystem::path& name, std::uint32_t baud,
                                      std::chrono::milliseconds timeout) {
    const std::optional<speed_t> speed = speed_of(baud);
    if (!speed) {
        return fail("unsupported baud rate {}", baud);
    }
    fs::Fd fd(open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(errno == EISDIR ? Error{"not a serial port"} : errno_error());
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0 || !S_ISCHR(status.st_mode) || !isatty(fd.get())) {
        return fail("not a serial port");
    }
    fs::Fd hold_fd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!hold_fd.valid()) {
        return std::unexpected(errno_error());
    }
    // Our own opens see each other through the lock also where the exclusive flag does not bind (root).
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(errno == EWOULDBLOCK ? Error{"port is busy"} : errno_error());
    }
    if (ioctl(fd.get(), TIOCEXCL) != 0) {
        return std::unexpected(errno == EBUSY ? Error{"port is busy"} : errno_error());
    }
    // From here the flag is ours to clear, also when the configuration fails.
    auto hold = std::make_shared<SerialHandle::ExclusiveHold>(std::move(hold_fd));
    ZARN_TRY(configure(fd.get(), *speed));
    return SerialHandle(std::move(fd), std::move(hold), timeout);
}

Result<void> SerialHandle::purge() {
    if (tcflush(m_fd.get(), TCIOFLUSH) != 0) {
        return std::unexpected(errno_error());
    }
    return {};
}

Result<void> SerialHandle::set_dtr(bool level) {
    return set_modem_line(m_fd.get(), TIOCM_DTR, level);
}

Result<void> SerialHandle::set_rts(bool level) {
    return set_modem_line(m_fd.get(), TIOCM_RTS, level);
}

Result<SerialHandle> SerialHandle::duplicate() const {
    fs::Fd copy(fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) {
        return std::unexpected(errno_error());
    }
    return SerialHandle(std::move(copy), m_hold, m_timeout);
}

Result<std::optional<std::size_t>> SerialHandle::read(std::span<char> buffer) {
    if (!ZARN_TRY(wait_ready(m_fd.get(), POLLIN, m_timeout))) {
        return std::nullopt;
    }
    while (true) {
        const ssize_t count = ::read(m_fd.get(), buffer.data(), buffer.size());
        if (count > 0) {
            return static_cast<std::size_t>(count);
        }
        if (count == 0) {
            // Ready but nothing to read: the device went away (a hung-up terminal reads as its end).
            return fail("device disconnected");
        }
        if (errno == EAGAIN) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            return std::unexpected(errno_error());
        }
    }
}

Result<void> SerialHandle::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno != EAGAIN) {
            return std::unexpected(errno_error());
        }
        if (!ZARN_TRY(wait_ready(m_fd.get(), POLLOUT, m_timeout))) {
            return fail("Operation timed out");
        }
    }
    return {};
}

Result<void> SerialHandle::flush() {
    // tcdrain() would wait forever for a terminal whose other side stopped reading.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (true) {
        int queued = 0;
        if (ioctl(m_fd.get(), TIOCOUTQ, &queued) != 0) {
            return std::unexpected(errno_error());
        }
        if (queued == 0) {
            return {};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail("Operation timed out");
        }
        std::this_thread::sleep_for(1ms);
    }
}

}  // namespace zarn::platform::serial
