#include "arduino_client/client/pipe_lines.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zarn::arduino_client::client {

PipeLineReader::PipeLineReader(platform::fs::Fd pipe, std::size_t read_size)
    : m_pipe(std::move(pipe)), m_read_size(read_size) {}

Result<bool> PipeLineReader::fill() {
    std::string chunk(m_read_size, '\0');
    for (;;) {
        const ssize_t count = ::read(m_pipe.get(), chunk.data(), chunk.size());
        if (count > 0) {
            m_pending.append(chunk.data(), static_cast<std::size_t>(count));
            return true;
        }
        if (count == 0) {
            m_at_end = true;
            m_pipe.reset();
            return false;
        }
        if (errno != EINTR) {
            const platform::fs::SystemError error{errno};
            m_at_end = true;
            m_pipe.reset();
            return fail(error.text());
        }
    }
}

Result<std::optional<std::string>> PipeLineReader::next_line() {
    std::size_t searched = 0;
    for (;;) {
        if (const std::size_t end = m_pending.find('\n', searched); end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            return line;
        }
        searched = m_pending.size();
        if (m_at_end || !ZARN_TRY(fill())) {
            if (m_pending.empty()) {
                return std::nullopt;
            }
            return std::exchange(m_pending, {});
        }
    }
}

void PipeLineReader::drain() {
    m_pending.clear();
    while (!m_at_end && fill().value_or(false)) {
        m_pending.clear();
    }
}

}  // namespace zarn::arduino_client::client
