#include "platform/serial/port_touch.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/fs/fd.hpp"

namespace zarn::platform::serial {

namespace {

Error system_error(std::string_view what, const std::filesystem::path& port) {
    return Error{fmt::format("{} {}: {}", what, port.string(), std::strerror(errno))};
}

}  // namespace

Result<void> touch_port_at_1200_bps(const std::filesystem::path& port) {
    const fs::Fd handle(open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (handle.get() < 0) {
        return std::unexpected(system_error("cannot open", port));
    }
    termios mode{};
    if (tcgetattr(handle.get(), &mode) != 0) {
        return std::unexpected(system_error("cannot read the settings of", port));
    }
    cfmakeraw(&mode);
    cfsetispeed(&mode, B1200);
    cfsetospeed(&mode, B1200);
    if (tcsetattr(handle.get(), TCSANOW, &mode) != 0) {
        return std::unexpected(system_error("cannot set 1200 baud on", port));
    }
    const int dtr = TIOCM_DTR;
    if (ioctl(handle.get(), TIOCMBIC, &dtr) != 0 && errno != ENOTTY && errno != EINVAL) {
        return std::unexpected(system_error("cannot drop DTR of", port));
    }
    return {};
}

}  // namespace zarn::platform::serial
