#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zarn::platform::fs {

// The errno of a failed system call, kept as a number so callers can word their own message.
struct SystemError {
    int code = 0;

    // The operating system's text for the code.
    std::string text() const;

    friend bool operator==(const SystemError&, const SystemError&) = default;
};

template <class T>
using SystemResult = std::expected<T, SystemError>;

// The current errno as an unexpected value.
std::unexpected<SystemError> last_system_error();

// The SystemError code (not an errno) of a path holding a NUL, and its text.
inline constexpr int k_nul_in_path = -2;
inline constexpr std::string_view k_nul_in_path_text = "a path must not contain a NUL character";

// The system reads a path only up to its first NUL, so a path holding one, from an argument or a stored
// document, would be checked as one path and used as another: refused before the system sees it.
SystemResult<void> refuse_nul(std::string_view path);

// Sole owner of a file descriptor; closes it on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : m_fd(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

    // Gives up ownership without closing.
    int release() noexcept;
    void reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

// Writes every byte, retrying interrupted and short writes; a write that accepts nothing is an error.
SystemResult<void> write_all(const Fd& fd, std::string_view bytes);

// `write_all` to a pipe whose reader may have gone: that is the error EPIPE, never SIGPIPE.
SystemResult<void> write_to_pipe(const Fd& pipe, std::string_view bytes);

// Flushes the file's data and metadata to the storage device.
SystemResult<void> sync(const Fd& fd);

}  // namespace zarn::platform::fs
