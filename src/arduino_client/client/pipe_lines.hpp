#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::arduino_client::client {

// Reads a child's pipe line by line. A line ends at "\n", and a "\r" right before it belongs to the
// terminator; a last line without a terminator still counts as a line. Owns and closes the pipe.
class PipeLineReader {
public:
    explicit PipeLineReader(platform::fs::Fd pipe, std::size_t read_size = 8192);

    // The next line without its terminator; none at the end of the stream.
    Result<std::optional<std::string>> next_line();

    // Reads the rest of the stream and drops it, so the writer never blocks on a full pipe.
    void drain();

private:
    Result<bool> fill();

    platform::fs::Fd m_pipe;
    std::size_t m_read_size;
    std::string m_pending;
    bool m_at_end = false;
};

}  // namespace zarn::arduino_client::client
