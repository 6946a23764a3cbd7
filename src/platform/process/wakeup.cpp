/*
 * Reads from a pipe in two ways: waiting until there is data or another thread raises a Wakeup, or
 * returning at once when nothing is there. The raised state is the eventfd's counter, which no
 * code here reads back, so one raise ends the current wait and later ones too.
 */
#include "platform/process/wakeup.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zarn::platform::process {

// Non-blocking, so a raise at the counter's maximum returns instead of waiting.
Wakeup::Wakeup() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Wakeup::raise() {
    const std::uint64_t one = 1;
    // A full counter is still readable, which is all a waiter looks at.
    [[maybe_unused]] const auto written = ::write(m_fd.get(), &one, sizeof one);
}

Result<std::optional<std::size_t>> read_pipe(const Fd& pipe, std::span<char> buffer, const Wakeup* abort) {
    while (true) {
        if (abort != nullptr) {
            pollfd fds[2] = {{pipe.get(), POLLIN, 0}, {abort->fd(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                return fail(std::strerror(errno));
            }
            // Tested before the pipe is read, so an abort wins when both are ready and the pipe's
            // bytes stay unread.
            if ((fds[1].revents & POLLIN) != 0) {
                return std::nullopt;
            }
        }
        const ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno == EPIPE) {
            return std::size_t{0};
        }
        if (errno != EINTR) {
            return fail(std::strerror(errno));
        }
    }
}

Result<std::optional<std::size_t>> read_pipe_now(const Fd& pipe, std::span<char> buffer) {
    while (true) {
        pollfd ready{pipe.get(), POLLIN, 0};
        const int count = ::poll(&ready, 1, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return fail(std::strerror(errno));
        }
        if (count == 0) {
            return std::nullopt;
        }
        // A closed writer also makes poll report the pipe, so the end of the stream arrives here
        // as 0, not as nothing.
        return read_pipe(pipe, buffer, nullptr);
    }
}

}  // namespace zarn::platform::process
