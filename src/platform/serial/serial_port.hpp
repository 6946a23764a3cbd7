#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::platform::serial {

// One open serial port (a real one or a pseudo-terminal), raw, 8 data bits, no parity, 1 stop bit, no
// flow control. The port is held exclusively: another open of it fails while any handle of it lives.
// Reads and writes wait at most the port's timeout.
class SerialHandle {
public:
    // Keeps the port exclusive while any handle of it lives, and gives it up with the last one.
    struct ExclusiveHold;

    SerialHandle(fs::Fd fd, std::shared_ptr<ExclusiveHold> hold, std::chrono::milliseconds timeout)
        : m_hold(std::move(hold)), m_fd(std::move(fd)), m_timeout(timeout) {}

    // Discards what was received and not read, and what was written and not sent.
    Result<void> purge();
    // Raises (true) or drops (false) a modem line; a port without modem lines answers an error.
    Result<void> set_dtr(bool level);
    Result<void> set_rts(bool level);

    // A second handle of the same open port, with the same timeout.
    Result<SerialHandle> duplicate() const;

    // Reads what is there, up to the buffer's size: the byte count, or nothing when no byte came within
    // the timeout. A vanished device is an error.
    Result<std::optional<std::size_t>> read(std::span<char> buffer);
    // Writes every byte; fails when the port takes none for a whole timeout.
    Result<void> write_all(std::string_view bytes);
    // Waits until every written byte has left (bounded: a port nobody drains fails after a while).
    Result<void> flush();

private:
    std::shared_ptr<ExclusiveHold> m_hold;
    fs::Fd m_fd;
    std::chrono::milliseconds m_timeout;
};

// Opens `name` at `baud`. Refuses what is not a terminal device (a regular file, a folder, /dev/null)
// and a port that is open here already (texts: "not a serial port", "port is busy").
Result<SerialHandle> open_serial_port(const std::filesystem::path& name, std::uint32_t baud,
                                      std::chrono::milliseconds timeout);

}  // namespace zarn::platform::serial
