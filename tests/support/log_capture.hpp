#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log/app_logger.hpp"

namespace zarn::testing {

// The process-wide application logger of one test program, installed on first use (only one can
// ever be installed), keeping every accepted line until a test takes them.
class LogCapture {
public:
    static LogCapture& installed();

    std::vector<log::LogEventRecord> take();

private:
    LogCapture() = default;

    std::mutex m_mutex;
    std::vector<log::LogEventRecord> m_records;
};

// "[LEVEL] message".
std::string level_and_message(const log::LogEventRecord& record);

// "[LEVEL] target: message".
std::string level_target_and_message(const log::LogEventRecord& record);

}  // namespace zarn::testing
