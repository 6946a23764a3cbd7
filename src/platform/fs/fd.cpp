#include "platform/fs/fd.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

namespace zarn::platform::fs {

std::string SystemError::text() const {
    if (code == k_nul_in_path) {
        return std::string(k_nul_in_path_text);
    }
    return std::generic_category().message(code);
}

SystemResult<void> refuse_nul(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(SystemError{k_nul_in_path});
    }
    return {};
}

std::unexpected<SystemError> last_system_error() {
    return std::unexpected(SystemError{errno});
}

Fd::~Fd() {
    reset();
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

int Fd::release() noexcept {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Fd::reset(int fd) noexcept {
    if (m_fd >= 0) {
        // Linux releases the descriptor even when close reports an error, so retrying would be wrong.
        ::close(m_fd);
    }
    m_fd = fd;
}

SystemResult<void> write_all(const Fd& fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_system_error();
        }
        if (written == 0) {
            return std::unexpected(SystemError{EIO});
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

SystemResult<void> write_to_pipe(const Fd& pipe, std::string_view bytes) {
    // SIGPIPE is blocked for this thread while it writes, and one it raised is taken back before the
    // mask is restored, so a closed pipe is an EPIPE error and never a signal to the whole program.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    const SystemResult<void> written = write_all(pipe, bytes);
    if (!written && written.error().code == EPIPE) {
        const timespec no_wait{};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

SystemResult<void> sync(const Fd& fd) {
    if (::fsync(fd.get()) != 0) {
        return last_system_error();
    }
    return {};
}

}  // namespace zarn::platform::fs
