#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::platform::process {

using fs::Fd;

// A flag another thread can raise to end a blocking wait or read early (an eventfd). Once raised it
// stays raised.
class Wakeup {
public:
    Wakeup();

    void raise();
    int fd() const { return m_fd.get(); }

private:
    Fd m_fd;
};

// One read of at most `buffer.size()` bytes from a pipe: the byte count (0 at the end of the stream,
// also when the writer side is gone), nothing when `abort` was raised first, or the read error.
Result<std::optional<std::size_t>> read_pipe(const Fd& pipe, std::span<char> buffer, const Wakeup* abort);
// One read of what the pipe holds now, without waiting: the byte count (0 at the end of the stream), or
// nothing when no byte is there yet.
Result<std::optional<std::size_t>> read_pipe_now(const Fd& pipe, std::span<char> buffer);

}  // namespace zarn::platform::process
