#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zarn::testing {

// A build-event sink that keeps the lines it receives where the test can still read them after the
// sink itself moved to a compile worker and was dropped there. Copies share the lines.
class RecordingSink {
public:
    void log_line(std::string line) {
        std::lock_guard lock(m_received->mutex);
        m_received->lines.push_back(std::move(line));
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(m_received->mutex);
        return m_received->lines;
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Lines> m_received = std::make_shared<Lines>();
};

}  // namespace zarn::testing
